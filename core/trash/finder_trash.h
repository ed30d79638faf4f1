#pragma once
#include "core/foundation/command_running.h"
#include "core/foundation/error.h"
#include "core/trash/trashing.h"

#include <memory>
#include <string>
#include <string_view>

namespace tesset {

// Moves items to the Trash and back by asking the Finder (AppleScript through /usr/bin/osascript,
// run by the command runner with a 600-second time-out). Blocks the caller meanwhile.
class FinderTrash : public Trashing {
public:
    // What went wrong on the Finder's side; what() is the sentence a run records.
    class Problem : public Error {
    public:
        enum class Kind { finder, cancelled, notAllowed };

        static Problem finder(std::string text) { return Problem(Kind::finder, std::move(text)); }
        static Problem cancelled() { return Problem(Kind::cancelled, {}); }
        static Problem notAllowed() { return Problem(Kind::notAllowed, {}); }

        Kind kind() const noexcept { return kind_; }
        // The sentence fragment of `finder`; empty for the other kinds.
        const std::string& text() const noexcept { return text_; }
        bool operator==(const Problem& other) const { return kind_ == other.kind_ && text_ == other.text_; }

    private:
        Problem(Kind kind, std::string text);
        Kind kind_;
        std::string text_;
    };

    // Runs osascript through a real process runner.
    FinderTrash();
    explicit FinderTrash(std::shared_ptr<const CommandRunning> runner) : runner_(std::move(runner)) {}

    // Runs trashScript(item); throws Problem.
    std::filesystem::path moveToTrash(const std::filesystem::path& item) override;
    // Runs moveBackScript(trashed, original) and returns where the Finder put the item; throws Problem.
    std::filesystem::path moveBack(const std::filesystem::path& trashed, const std::filesystem::path& original) const;

    static std::string trashScript(const std::filesystem::path& item);
    static std::string moveBackScript(const std::filesystem::path& trashed, const std::filesystem::path& original);
    // Runs a script and reads the path it answers (trimmed, trailing "/" removed, "/" alone kept).
    std::filesystem::path run(const std::string& script) const;
    // Reads osascript's error output: cancelled (-128), not allowed (-1743, -10004), else the text.
    static Problem problem(std::string_view errorOutput);
    // An AppleScript string literal: backslashes doubled, then quotes escaped, in double quotes.
    static std::string quoted(std::string_view text);

private:
    std::shared_ptr<const CommandRunning> runner_;
};

}  // namespace tesset
