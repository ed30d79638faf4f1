#pragma once
// Running copies of an application and starting one. Linux has no application registry: a copy is
// a process of our own user whose executable lies directly in the bundle's Contents/MacOS.
#include <filesystem>
#include <memory>
#include <vector>

namespace tesset::platform {

// One running copy, held by a process handle so that a reused process id is never signalled.
class RunningApplication {
public:
    virtual ~RunningApplication() = default;
    // The polite request to quit (SIGTERM here).
    virtual void terminate() = 0;
    // Whether the copy has ended (gone, or waiting to be reaped).
    virtual bool isTerminated() const = 0;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // The copies running from the bundle right now; this process itself is never among them.
    virtual std::vector<std::unique_ptr<RunningApplication>> copiesOf(const std::filesystem::path& bundle) const = 0;
};

// The copies read from /proc.
class ProcessApplications : public RunningApplications {
public:
    std::vector<std::unique_ptr<RunningApplication>> copiesOf(const std::filesystem::path& bundle) const override;
};

// Starts the bundle's executable (Contents/MacOS/<CFBundleExecutable>, a plain name) detached from
// this process. Returns false when it can't be started.
bool openApplication(const std::filesystem::path& bundle);

}  // namespace tesset::platform
