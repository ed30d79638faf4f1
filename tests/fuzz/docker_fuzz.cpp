// docker's JSON lines: the disk-use report and the context list, and the texts inside them.
#include "core/devrules/docker_context.h"
#include "core/devrules/docker_usage.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    try {
        for (const auto& image : DockerUsage::parse(text).images) (void)DockerNames::protectedWord(image);
    } catch (const DockerUsage::ParseError&) {
        // Refusing the input is a fine answer; only a crash is a finding.
    }
    if (const auto contexts = DockerContext::parse(text)) {
        for (const auto& context : *contexts) {
            (void)context.socketPath();
            (void)context.engineName(std::nullopt);
            (void)context.engineName(context.endpoint);
        }
    }
    const std::string word(text.substr(0, 256));
    (void)DockerSize::bytes(word);
    (void)DockerDate::parse(word);
    (void)DockerUsage::repository(word);
    (void)DockerNames::protectedWord(word);
    return 0;
}
