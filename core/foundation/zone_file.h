#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesset::ZoneFile {

// The folder the date library reads zone files from.
std::filesystem::path folder();

// What is wrong with a zone file's bytes for the date library, which trusts them: absent when they
// are a whole, consistent zone file (its header, the counts it gives, every table and index within
// them, and a second part like the first).
std::optional<std::string> problem(std::string_view bytes);

// The same for the file of the zone `name`, read with a bound; a file that can't be read is one too.
std::optional<std::string> problemOfZone(const std::string& name);

}  // namespace tesset::ZoneFile
