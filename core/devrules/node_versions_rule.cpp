/*
 * Offers the Node installs of nvm and fnm that are neither a default nor their manager's newest.
 * The installs and defaults are read first, and without a usable answer about the defaults nothing
 * is offered. Each manager's installs are then judged among themselves, project version requests
 * are matched against them, and every remaining install goes through FolderOffers into the one
 * output. Requests only add a note; they don't hold an install back.
 */
#include "core/devrules/node_versions_rule.h"

#include "core/devrules/folder_offers.h"
#include "core/devrules/node_installs.h"
#include "core/devrules/project_requests.h"

namespace tesset {

RuleOutput NodeVersionsRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    const auto all = NodeInstalls::installs(context.home, environment);
    if (all.empty()) return output;
    const auto defaults = NodeInstalls::defaults(context.home, environment, all);
    // An absent set differs from an empty one. Absent means a default is set but matches no
    // install, so any offer could be the version in use, and both managers stop here. Empty means
    // no default is set, and the loop goes on protecting the newest alone.
    if (!defaults) {
        output.warnings.push_back("Couldn't tell which Node version is your default, so no older versions are "
                                  "suggested.");
        return output;
    }
    const auto requests = ProjectRequests::node(context.repos);
    FolderOffers offers(context);
    for (const char* manager : {"nvm", "fnm"}) {
        std::vector<NodeInstalls::Install> installs;
        for (const auto& install : all)
            if (install.manager == manager) installs.push_back(install);
        if (installs.empty()) continue;
        // This holds the newest only because installs() sorts newest first and the filter above
        // keeps that order.
        const auto& newest = installs.front();
        for (const auto& install : installs) {
            if (install.folder == newest.folder || defaults->contains(install.folder.string())) continue;
            std::vector<std::string> askers;
            for (const auto& request : requests) {
                // The request is resolved against all of this manager's installs, so a project
                // counts for the single version picked. If "20" picks 20.11.1, the project isn't
                // listed under 20.9.0.
                auto picked = NodeInstalls::chosen(request.request, installs);
                if (picked && picked->folder == install.folder)
                    askers.push_back(request.project + " (" + request.file + ": " + request.request + ")");
            }
            std::vector<std::string> notes{"Your default (" + std::string(defaults->empty() ? "none set" : "kept") +
                                           ") and the newest, " + newest.version.description() + ", stay."};
            if (!askers.empty()) {
                const bool one = askers.size() == 1;
                std::string list;
                for (size_t i = 0; i < askers.size(); ++i) list += (i ? ", " : "") + askers[i];
                notes.push_back(std::string(one ? "This project asks" : "These projects ask") + " for it: " + list +
                                ". " + manager + " would need to install it again for " + (one ? "it" : "them") + ".");
            }
            const std::string version = install.version.description();
            offers.offer(output, install.folder,
                         {ruleID, "Node " + version + " (" + manager + ")", Ecosystem::node, Tier::decision,
                          "This Node version, and any global packages installed with it (npm install -g).",
                          std::string(manager) + " install " + version +
                              " installs it again (needs network); reinstall its global packages yourself.",
                          notes});
        }
    }
    return output;
}

}  // namespace tesset
