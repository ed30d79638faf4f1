#pragma once
#include "core/helperlink/background_item.h"
#include "core/helperlink/helper_listener.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Turns the root-only tools' text into the records the helper sends.
namespace tesset::HelperParsing {

using PathLookup = std::function<std::optional<std::string>(int32_t pid)>;

// The listening processes of lsof's field output ("p", "c", "u", "n" lines), in the order met;
// `pathOf` gives each process's executable when its record is complete.
std::vector<HelperListener> listeningPrograms(std::string_view text, const PathLookup& pathOf);
// The login and background items of the background-task tool's dump, in record order.
std::vector<BackgroundItem> backgroundItems(std::string_view text);

// The profile identifiers of the profiles tool's listing ("profileIdentifier:" lines), in order.
std::vector<std::string> profileIdentifiers(std::string_view output);

// The executable of a running process as UTF-8; absent when it has gone or can't be looked at.
std::optional<std::string> executablePath(int32_t pid);

}  // namespace tesset::HelperParsing
