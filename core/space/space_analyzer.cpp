#include "core/space/space_analyzer.h"

namespace tesset {

const std::vector<std::string>& SpaceAnalyzer::personalDataHomeRelative() {
    static const std::vector<std::string> folders{
        "Library/Containers",
        "Library/Group Containers",
        "Library/Daemon Containers",
        "Library/Calendars",
        "Library/Reminders",
        "Library/Application Support/AddressBook",
        "Library/Safari",
        "Library/Cookies",
        "Library/HomeKit",
        "Library/Suggestions",
        "Library/Biome",
        "Library/Metadata/CoreSpotlight",
        "Library/IdentityServices",
        "Library/Accounts",
        "Library/PersonalizationPortrait",
        "Library/Assistant",
        "Library/Sharing",
        "Library/Application Support/CallHistoryDB",
        "Library/Application Support/CallHistoryTransactions",
        "Library/Application Support/com.apple.TCC",
        "Library/Application Support/Knowledge",
        "Library/Application Support/FaceTime",
        "Library/Application Support/com.apple.sharedfilelist",
        "Library/Application Support/CloudDocs",
        "Library/Application Support/FileProvider",
        "Library/Autosave Information",
        "Library/Metadata",
        "Library/Shortcuts",
        "Library/Weather",
        "Library/DoNotDisturb",
        "Library/StatusKit",
        "Library/Trial",
        "Library/ContainerManager",
        "Library/AppleMediaServices",
        "Library/IntelligencePlatform",
        "Library/DuetExpertCenter",
        "Library/CoreFollowUp",
        "Library/Application Support/DifferentialPrivacy",
        "Library/Caches/com.apple.Safari",
        "Library/Caches/com.apple.Safari.SafeBrowsing",
        "Library/Caches/com.apple.HomeKit",
        "Library/Caches/com.apple.homed",
        "Library/Caches/CloudKit",
        "Library/Caches/FamilyCircle",
        "Library/Caches/familycircled",
        "Library/Caches/com.apple.ap.adprivacyd",
        "Library/Caches/com.apple.containermanagerd",
    };
    return folders;
}

const std::vector<std::string>& SpaceAnalyzer::sharedFoldersSkipped() {
    static const std::vector<std::string> folders{
        "/Library/Application Support/com.apple.TCC",
        "/Library/Trial",
        "/Library/Bluetooth",
        "/Library/Keychains",
        "/Library/User Template",
        "/Library/Caches/com.apple.aned",
        "/Library/Caches/com.apple.aneuserd",
        "/Library/Caches/com.apple.amsengagementd.classicdatavault",
    };
    return folders;
}

const std::vector<std::string>& SpaceAnalyzer::appleFolderParents() {
    static const std::vector<std::string> folders{"Library", "Library/Application Support"};
    return folders;
}

}  // namespace tesset
