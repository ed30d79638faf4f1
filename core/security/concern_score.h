/*
 * Declares the scoring that turns a finding into a Concern, with the overload chosen by the
 * finding's type. Four overloads also take the home folder, because they weigh where a program,
 * script or app lies.
 */
#pragma once
#include "core/security/checked_app.h"
#include "core/security/concern.h"
#include "core/security/cron_job.h"
#include "core/security/listening_program.h"
#include "core/security/safari_extension.h"
#include "core/security/startup_item.h"
#include "core/security/system_extension.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tesset::ConcernScore {

Concern of(const StartupItem& item, const std::filesystem::path& home);
Concern of(const CronJob& job, const std::filesystem::path& home);
Concern of(const ListeningProgram& program, const std::filesystem::path& home);
// Needs no home folder: the signer alone decides the factor.
Concern of(const AppFinding& app);
// Judges the developer team, the app and the state text, none of which depends on a location.
Concern of(const SystemExtension& extension);
Concern of(const SafariExtension& extension, const std::filesystem::path& home);

// "<what> from a place apps don't install to" (2 points) when the path lies where apps don't install.
std::optional<Concern::Factor> place(const std::optional<std::string>& path, const std::filesystem::path& home,
                                     const std::string& what);

}  // namespace tesset::ConcernScore
