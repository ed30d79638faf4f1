// The update feed as a server sends it, down to each release's signature check.
#include "core/foundation/error.h"
#include "core/updates/update_feed.h"
#include "core/updates/updates.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Ed25519::PublicKey key = Ed25519::PrivateKey::fromRaw(std::string(32, '\7'))->publicKey();
    UpdateFeed feed;
    try {
        feed = UpdateFeed::decode(fuzz::text(data, size));
    } catch (const Error&) {
        return 0;
    }
    (void)feed.encode();
    for (const auto& release : feed.releases) (void)Updates::isSigned(release, key);
    (void)feed.newest(0, {99, 0, 0}, key);
    return 0;
}
