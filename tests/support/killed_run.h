#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tesset::testing {

// A run of `body` in a forked child, killed with SIGKILL after `delay` (let run to its end when
// absent); the run is over once every process it started has ended too. The child and every
// process it starts carry a variable naming this run in their environment, so that what the run
// left running can be found afterwards.
class KilledRun {
public:
    KilledRun(const std::function<void()>& body, std::optional<std::chrono::microseconds> delay);
    // Killed once `file` exists (looked for every few milliseconds, for at most a minute).
    KilledRun(const std::function<void()>& body, const std::filesystem::path& file);
    KilledRun(const KilledRun&) = delete;
    KilledRun& operator=(const KilledRun&) = delete;

    // How long the child took, kill included.
    std::chrono::microseconds took() const { return took_; }
    bool killed() const { return killed_; }
    // The processes of the run still alive once they all had up to `seconds` to end (zombies count
    // as ended); empty when none is left. Polls, so a busy machine only makes it wait longer.
    std::vector<pid_t> survivors(double seconds = 30) const;

private:
    // `wait` returns whether to kill the child then, or to let it end.
    void start(const std::function<void()>& body, const std::function<bool()>& wait);

    std::string marker_;
    std::chrono::microseconds took_{};
    bool killed_ = false;
};

// The moments of a fixed number of rounds: round 0 runs to its end and sets the span, each later
// one is killed at a random moment within it (the same moments on every machine's share of it).
class RandomMoments {
public:
    explicit RandomMoments(unsigned seed) : random_(seed) {}
    std::optional<std::chrono::microseconds> next(int round) const;
    void ran(int round, const KilledRun& run) {
        if (round == 0) span_ = run.took();
    }

private:
    mutable std::mt19937 random_;
    std::chrono::microseconds span_{};
};

}  // namespace tesset::testing
