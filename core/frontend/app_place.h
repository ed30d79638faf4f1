#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// The five places of the windowed front end; four are tabs.
enum class AppPlace { space, apps, safety, history, settings };
// The fifteen pages, each in one place.
enum class AppPage { overview, clean, declutter, oldFiles, explore, apps, backup, malware, protection, work, trash, history, freed, schedule, folders };

const std::vector<AppPlace>& allAppPlaces();
const std::vector<AppPlace>& appPlaceTabs();
std::string toString(AppPlace place);  // the raw value and id
std::optional<AppPlace> parseAppPlace(std::string_view raw);
std::string title(AppPlace place);
std::vector<AppPage> pages(AppPlace place, bool showsWork);

const std::vector<AppPage>& allAppPages();
std::string toString(AppPage page);
std::optional<AppPage> parseAppPage(std::string_view raw);
std::string title(AppPage page);
AppPlace place(AppPage page);

}  // namespace tesset
