#pragma once
#include "core/foundation/error.h"
#include "core/foundation/protection_policy.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

class CommandRunning;

// Packs a folder or file of the user's into a verified .tar.gz so that a copy can be kept elsewhere.
// The copy may leave the Mac, so nothing named like a secret and no protected place goes in, and
// an archive appears under its final name only once it was read back and checksummed.
class ArchiveMaker {
public:
    struct Plan {
        std::filesystem::path source;       // standardised
        std::filesystem::path destination;  // the archive write() makes
        int64_t bytes = 0;                  // the source's allocated bytes
        bool operator==(const Plan&) const = default;
    };

    // Refused: nothing was written, changed or removed. Failed: making it went wrong and the
    // temporary file is gone.
    class Problem : public Error {
    public:
        enum class Kind { refused, failed };
        static Problem refused(const std::string& sentence) { return Problem(Kind::refused, sentence); }
        static Problem failed(const std::string& sentence) { return Problem(Kind::failed, sentence); }
        Kind kind() const { return kind_; }
        bool operator==(const Problem& other) const {
            return kind_ == other.kind_ && std::string(what()) == other.what();
        }

    private:
        Problem(Kind kind, const std::string& sentence) : Error(sentence), kind_(kind) {}
        Kind kind_;
    };

    struct Made {
        std::filesystem::path archive;
        int64_t bytes = 0;   // 0 when the archive's facts can't be read
        std::string sha256;  // as the checksum tool prints it
        bool operator==(const Made&) const = default;
    };

    ArchiveMaker(ProtectionPolicy policy, std::shared_ptr<const CommandRunning> runner);

    const ProtectionPolicy& policy() const { return policy_; }
    std::shared_ptr<const CommandRunning> runner;  // tar and shasum

    // Checks everything before anything is written and measures the source; throws Problem (refused).
    Plan plan(const std::filesystem::path& source, const std::filesystem::path& folder) const;
    // Makes the archive under ".<name>.partial" beside it, reads it back, checksums it and only then
    // names it; `timeout` applies to each tool run. Throws Problem.
    Made write(const Plan& plan, double timeout) const;
    // Lines to paste for copying the archive to an rclone remote and to an S3 bucket.
    static std::vector<std::string> uploadCommands(const std::filesystem::path& archive,
                                                   const std::optional<std::string>& remote);

private:
    ProtectionPolicy policy_;
};

}  // namespace tesset
