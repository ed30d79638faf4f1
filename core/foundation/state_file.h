#pragma once
#include "core/foundation/error.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <new>
#include <string>

namespace tesset {

// The three answers a store gets when it reads its file, and what it may do with each: a missing
// file and bytes read whole that don't decode fall back to the store's defaults (the latter set
// aside first, so what they held can still be looked at); a file that couldn't be read now is never
// written over, and the caller is told with a sentence.
namespace StateFile {

struct Read {
    enum class Kind {
        missing,     // no file: the defaults
        read,        // `bytes` is the whole file
        unreadable,  // there, but never readable as it is (no regular file, too large): set aside
        failed,      // couldn't be read now: nothing is written, `problem` says why
    };
    Kind kind = Kind::failed;
    std::string bytes;
    std::string problem;
    int error = 0;  // of `failed`
};
Read read(const std::filesystem::path& file, std::size_t limit);

// The JSON of a small store's file: absent when the file is missing, never readable or doesn't
// parse (the store's defaults then); throws tesset::Error with `problem` when it couldn't be read now
// (running out of memory while decoding included).
std::optional<nlohmann::json> readJson(const std::filesystem::path& file, std::size_t limit);

// "Mivane couldn't read \"<file>\" (<reason>)." for an error number.
std::string couldntRead(const std::filesystem::path& file, int error);

// What a store's decoder makes of the bytes read from `file` (`decode` answers an optional): absent
// when they don't decode, whatever it throws. Running out of memory (std::bad_alloc, as
// JsonIO::decodeState throws it) says nothing of the file: it throws tesset::Error with
// couldntRead(file, ENOMEM), so the file is kept as it is and never set aside or written over.
template <typename Decode>
auto decoded(const std::filesystem::path& file, Decode&& decode) -> decltype(decode()) {
    try {
        return decode();
    } catch (const std::bad_alloc&) {
        throw Error(couldntRead(file, ENOMEM));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A small store's state read whole through `decode`: the defaults when the file is missing or doesn't
// decode; throws tesset::Error when it couldn't be read now (no memory to decode it included), so a
// save never writes over it.
template <class State>
State loadChecked(const std::filesystem::path& file, std::size_t limit, State (*decode)(const nlohmann::json&)) {
    if (const auto j = readJson(file, limit))
        if (auto state = decoded(file, [&] { return std::optional<State>(decode(*j)); })) return std::move(*state);
    return State();
}

// The same, the defaults on any problem.
template <class State>
State load(const std::filesystem::path& file, std::size_t limit, State (*decode)(const nlohmann::json&)) {
    try {
        return loadChecked(file, limit, decode);
    } catch (const std::exception&) {
        // Only for readers that never save: a file that couldn't be read is shown as the defaults.
        return State();
    }
}

// Moves what is at `file` to `<name>.unreadable` beside it, or `<name>.unreadable-2`, `-3`, ...:
// a name never taken, so an earlier file set aside is never replaced. Returns where it went;
// absent when nothing could be moved (the caller then writes nothing). Never throws.
std::optional<std::filesystem::path> setAside(const std::filesystem::path& file);

// The program's own atomic-write temporaries (`.<name>.tmp-XXXXXX`) left in `folder` by a writer
// that was killed: removed when last changed more than `minimumAgeSeconds` ago, so a write still
// under way is never touched. Only regular files of exactly that form go. Returns how many went;
// never throws.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder, long minimumAgeSeconds);

}  // namespace StateFile

}  // namespace tesset
