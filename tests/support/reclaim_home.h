#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/cleanup_scanner.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The developer home scripts/make-developer-home builds with the real tools, and what a scan of it
// offers. Shared by the acceptance test and bench/reclaim.
namespace tesset::testing::ReclaimHome {

// Runs the script into `home` (with `today`, each project holds work of today's); the skipped tools'
// lines go to `skipped`. False when the script failed.
bool build(const std::filesystem::path& source, const std::filesystem::path& home, bool today,
           std::string& skipped);

// The variables that point the tools, and the rules that ask about them, into the home.
Environment environment(const std::filesystem::path& home);

// The scheduled rules' scan of the home, its projects under ~/Developer.
ScanResult scan(const std::filesystem::path& home, std::shared_ptr<const ChangeJournal> journal);

// Per tool that ran: the bytes in the places the rules name for it, and those of them inside offered items.
struct Share {
    std::string tool;
    int64_t inPlaces = 0;
    int64_t offered = 0;
};
std::vector<Share> shares(const std::filesystem::path& home, const ScanResult& result);

// The planted work (the script lists it) that lies inside an offered item or is gone.
std::vector<std::string> plantedOffered(const std::filesystem::path& home, const ScanResult& result);

// The build output of projects (under ~/Developer) that the scan would move on a schedule.
std::vector<std::string> projectOutputMovedBySchedule(const std::filesystem::path& home, const ScanResult& result);

}  // namespace tesset::testing::ReclaimHome
