#pragma once
#include "core/foundation/iso_date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tesset {

// Process exit codes of the command-line front end; scripts depend on them.
namespace CLIExit {
inline constexpr int32_t ok = 0;
inline constexpr int32_t failed = 1;
inline constexpr int32_t usage = 2;
inline constexpr int32_t attention = 3;
}  // namespace CLIExit

// One value of a command's result, before it becomes JSON. `absent` is the empty optional.
struct CLIValue {
    enum class Kind { absent, boolean, integer, unsignedInteger, real, text, date, path, list, map };

    Kind kind = Kind::absent;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double real = 0;
    std::string text;
    Date date{};
    std::filesystem::path path;
    std::vector<CLIValue> list;
    std::map<std::string, CLIValue> map;

    CLIValue() = default;
    CLIValue(bool value) : kind(Kind::boolean), boolean(value) {}
    CLIValue(int32_t value) : kind(Kind::integer), integer(value) {}
    CLIValue(int64_t value) : kind(Kind::integer), integer(value) {}
    CLIValue(uint64_t value) : kind(Kind::unsignedInteger), unsignedInteger(value) {}
    CLIValue(double value) : kind(Kind::real), real(value) {}
    CLIValue(std::string value) : kind(Kind::text), text(std::move(value)) {}
    CLIValue(const char* value) : kind(Kind::text), text(value) {}
    CLIValue(Date value) : kind(Kind::date), date(value) {}
    CLIValue(std::filesystem::path value) : kind(Kind::path), path(std::move(value)) {}
    CLIValue(std::vector<CLIValue> value) : kind(Kind::list), list(std::move(value)) {}
    CLIValue(std::map<std::string, CLIValue> value) : kind(Kind::map), map(std::move(value)) {}
    template <typename T>
    CLIValue(const std::optional<T>& value) : CLIValue(value ? CLIValue(*value) : CLIValue()) {}

    bool operator==(const CLIValue&) const = default;
};

namespace CLIOutput {
inline constexpr int schema = 1;
// {"command", "data", "schema"}, pretty, keys sorted, "/" as it is, invalid UTF-8 replaced; "{}" when it
// can't be written.
std::string json(const std::string& command, const std::map<std::string, CLIValue>& data);
// Absent map members are left out; absent list elements stay null; dates in whole seconds UTC.
nlohmann::json plain(const CLIValue& value);
}  // namespace CLIOutput

namespace CLIOptions {
const std::set<std::string>& everywhere();
const std::set<std::string>& takingValue();
const std::map<std::string, std::set<std::string>>& commands();
const std::set<std::string>& helpWords();

// The first problem of a command line (without the program name), or nothing.
std::optional<std::string> problem(const std::vector<std::string>& words);
std::optional<std::string> value(const std::string& option, const std::vector<std::string>& words);
// The option's value as a finite, non-negative number; or the sentence saying why not.
std::pair<std::optional<double>, std::optional<std::string>> number(const std::string& option,
                                                                    const std::vector<std::string>& words);
std::vector<std::string> positional(const std::vector<std::string>& words);
}  // namespace CLIOptions

}  // namespace tesset
