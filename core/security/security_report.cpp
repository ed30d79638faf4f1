/*
 * Answers questions about an already filled SecurityReport without changing it. The total adds up
 * the separate lists, reusing the cron and background filters, so those rules live in one place.
 * The filters return copies in the order of the source lists.
 */
#include "core/security/security_report.h"

#include <algorithm>

namespace tesset {

int64_t SecurityReport::worthALook() const {
    auto count = [](const auto& list) {
        return static_cast<int64_t>(
            std::count_if(list.begin(), list.end(), [](const auto& item) { return item.assessment.isWorthALook(); }));
    };
    // Apps are added by list size, since no assessment filter applies to them here.
    int64_t total = count(startupItems) + count(listening) + static_cast<int64_t>(apps.size()) +
                    static_cast<int64_t>(backgroundWorthALook().size()) + static_cast<int64_t>(cronWorthALook().size()) +
                    count(systemExtensions) + count(safariExtensions);
    if (browserExtensions) {
        total += std::count_if(browserExtensions->begin(), browserExtensions->end(),
                               [](const BrowserExtension& e) { return e.isWorthALook(); });
    }
    return total;
}

std::vector<BackgroundItem> SecurityReport::backgroundWorthALook() const {
    std::vector<BackgroundItem> items;
    // A list that was never gathered gives the same empty result as one with nothing to report.
    if (!backgroundItems) return items;
    for (const auto& item : *backgroundItems) {
        if (item.isWorthALook()) items.push_back(item);
    }
    return items;
}

std::vector<CheckedApp> SecurityReport::appsWithoutTicket() const {
    std::vector<CheckedApp> list;
    for (const auto& app : appSigners) {
        if (app.notarizationTicket == false) list.push_back(app);
    }
    return list;
}

std::vector<CronJob> SecurityReport::cronWorthALook() const {
    std::vector<CronJob> jobs;
    for (const auto& job : cronJobs) {
        // A job that came back counts even if its assessment alone would not.
        if (job.assessment.isWorthALook() || job.cameBack) jobs.push_back(job);
    }
    return jobs;
}

}  // namespace tesset
