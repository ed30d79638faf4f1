#pragma once
#include "platform/image_source.h"

#include <cstdint>
#include <optional>
#include <utility>

// The one decode budget every picture decoder of the process shares, and the time a decode may take.
namespace tesset::platform::detail {

// The decode budget (ImageSource::decodeBudgetBytes), shared by every decode in the process. A
// decode takes what its decoder will allocate before it allocates: it waits its turn while others
// hold the rest; a picture that alone needs more than the whole is refused (false). These are
// plain calls so that decoders which leave by longjmp can hold a share.
bool takeDecodeBytes(int64_t bytes);
void returnDecodeBytes(int64_t bytes);

// A worker process decoding for another asks that process's budget instead: these then stand for
// the two calls above (past the check against the whole budget). Set once, before any decode.
struct DecodeBudgetHooks {
    bool (*take)(int64_t bytes);
    void (*give)(int64_t bytes);
};
void setDecodeBudgetHooks(DecodeBudgetHooks hooks);

// The processor time of this thread, in seconds.
double threadProcessorSeconds();

// The processor time a decode of `pixels` may take on this thread: well past what an honest
// picture of that size takes, so a picture whose work outgrows its size is refused within seconds.
double decodeDeadline(int64_t pixels);

// Gives every later decode in this process `factor` times that time. Only for a test whose subject
// isn't the time: processor time per picture grows several times over under the sanitizer on a busy
// machine, and an honest picture near its size's limit would then be refused.
void scaleDecodeDeadlines(double factor);

// A share of the budget held for as long as this lives.
class DecodeShare {
public:
    // Empty when the picture needs more than the whole budget.
    static std::optional<DecodeShare> take(int64_t bytes) {
        if (!takeDecodeBytes(bytes)) return std::nullopt;
        return DecodeShare(bytes);
    }
    // Holds a share taken with takeDecodeBytes.
    static DecodeShare adopt(int64_t bytes) { return DecodeShare(bytes); }
    DecodeShare(DecodeShare&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
    DecodeShare& operator=(DecodeShare&&) = delete;
    ~DecodeShare() { returnDecodeBytes(bytes_); }

private:
    explicit DecodeShare(int64_t bytes) : bytes_(bytes) {}
    int64_t bytes_;
};

}  // namespace tesset::platform::detail
