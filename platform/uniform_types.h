#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace tesset::platform {

// Stand-in for the system's uniform type database: a fixed table from a lower-case file extension to
// the type families it conforms to, conformances included (a pdf is composite content too, source
// code is text). An extension the table lacks is a dynamic type: no answer.
namespace UniformTypes {

enum class Family {
    movie,
    audio,
    image,
    archive,
    diskImage,
    pdf,
    presentation,
    spreadsheet,
    sourceCode,
    text,
    log,
    executable,
    font,
    database,
    compositeContent,
    package,
    rtf,
    epub,
};

// The families a data file with this extension conforms to; none for an extension the table lacks.
std::optional<std::set<Family>> conformances(std::string_view lowerExtension);

// How many times `conformances` was asked in this process; lets callers show they cache.
uint64_t lookups();

}  // namespace UniformTypes

}  // namespace tesset::platform
