/*
 * Keeps the places and pages of the windowed front end in two constant tables and answers every
 * lookup from them. Going from an enum value to its text indexes a table directly, while parsing
 * text searches the rows for an exact match. Each page row also names its place, and that column
 * alone decides which pages a place lists.
 */
#include "core/frontend/app_place.h"

namespace tesset {

namespace {

struct PlaceRow {
    AppPlace place;
    const char* raw;
    const char* title;
};
const PlaceRow placeRows[] = {
    {AppPlace::space, "space", "Free up space"}, {AppPlace::apps, "apps", "Apps"},       {AppPlace::safety, "safety", "Safety"},
    {AppPlace::history, "history", "History"},   {AppPlace::settings, "settings", "Settings"},
};

struct PageRow {
    AppPage page;
    const char* raw;
    const char* title;
    AppPlace place;
};
// Row order matters twice: it must follow the declaration order of AppPage, and it is also the
// order in which pages() and allAppPages() return their results.
const PageRow pageRows[] = {
    {AppPage::overview, "overview", "Overview", AppPlace::space},
    {AppPage::clean, "clean", "Everything found", AppPlace::space},
    {AppPage::declutter, "declutter", "Big files and duplicates", AppPlace::space},
    {AppPage::oldFiles, "oldFiles", "Old files", AppPlace::space},
    {AppPage::explore, "explore", "Where the space goes", AppPlace::space},
    {AppPage::apps, "apps", "Apps", AppPlace::apps},
    {AppPage::backup, "backup", "Backup", AppPlace::safety},
    {AppPage::malware, "malware", "Malware check", AppPlace::safety},
    {AppPage::protection, "protection", "Protection", AppPlace::safety},
    {AppPage::work, "work", "Your work", AppPlace::safety},
    {AppPage::trash, "trash", "Trash", AppPlace::history},
    {AppPage::history, "history", "What moved", AppPlace::history},
    {AppPage::freed, "freed", "Space freed", AppPlace::history},
    {AppPage::schedule, "schedule", "Schedule", AppPlace::settings},
    {AppPage::folders, "folders", "Folders", AppPlace::settings},
};

// The enum value is the row number, so a new place needs its row at the same position:
// AppPlace::safety has the value 2 and must stay the third row.
const PlaceRow& row(AppPlace place) { return placeRows[static_cast<int>(place)]; }
const PageRow& row(AppPage page) { return pageRows[static_cast<int>(page)]; }

}  // namespace

const std::vector<AppPlace>& allAppPlaces() {
    static const std::vector<AppPlace> list{AppPlace::space, AppPlace::apps, AppPlace::safety, AppPlace::history, AppPlace::settings};
    return list;
}

// Settings is left out here, though it is a full place with pages of its own.
const std::vector<AppPlace>& appPlaceTabs() {
    static const std::vector<AppPlace> list{AppPlace::space, AppPlace::apps, AppPlace::safety, AppPlace::history};
    return list;
}

std::string toString(AppPlace place) { return row(place).raw; }
std::string title(AppPlace place) { return row(place).title; }

// The match is case-sensitive and uses the raw value, not the title, so "apps" is found and "Apps"
// is not.
std::optional<AppPlace> parseAppPlace(std::string_view raw) {
    for (const auto& r : placeRows) {
        if (raw == r.raw) return r.place;
    }
    return std::nullopt;
}

std::vector<AppPage> pages(AppPlace place, bool showsWork) {
    std::vector<AppPage> list;
    for (const auto& r : pageRows) {
        // The work page is the only conditional one; without showsWork, safety lists backup,
        // malware and protection.
        if (r.place == place && (r.page != AppPage::work || showsWork)) list.push_back(r.page);
    }
    return list;
}

const std::vector<AppPage>& allAppPages() {
    static const std::vector<AppPage> list = [] {
        std::vector<AppPage> made;
        for (const auto& r : pageRows) made.push_back(r.page);
        return made;
    }();
    return list;
}

std::string toString(AppPage page) { return row(page).raw; }
std::string title(AppPage page) { return row(page).title; }
AppPlace place(AppPage page) { return row(page).place; }

std::optional<AppPage> parseAppPage(std::string_view raw) {
    for (const auto& r : pageRows) {
        if (raw == r.raw) return r.page;
    }
    return std::nullopt;
}

}  // namespace tesset
