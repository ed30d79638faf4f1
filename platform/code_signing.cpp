/*
 * Answers the signing interface for a platform without signatures: both checks return the same
 * "not found" status whatever the path, descriptor, flags or requirement, and the queries come
 * back false or absent. A caller can pass that status to errorMessage for a sentence. The object
 * keeps no state, so one shared instance serves all callers.
 */
#include "platform/code_signing.h"

namespace tesset::platform {

namespace {

// Nothing on Linux carries a code signature: no static code is ever made.
class UnsignedPlatform final : public CodeSigning {
public:
    bool makesStaticCode(const std::filesystem::path&) const override { return false; }
    bool compiles(const std::string&) const override { return false; }
    int32_t checkValidity(const std::filesystem::path&, uint32_t, const std::optional<std::string>&) const override {
        return SigningStatus::staticCodeNotFound;
    }
    int32_t checkOpenFile(int, uint32_t, const std::optional<std::string>&) const override {
        return SigningStatus::staticCodeNotFound;
    }
    std::optional<SigningInformation> signingInformation(const std::filesystem::path&) const override {
        return std::nullopt;
    }
    std::optional<std::string> errorMessage(int32_t status) const override {
        switch (status) {
            case SigningStatus::unsignedCode: return "code object is not signed at all";
            case SigningStatus::staticCodeNotFound: return "the code signature could not be found";
            // Statuses such as requirementFailed have no sentence here and come back absent.
            default: return std::nullopt;
        }
    }
};

}  // namespace

const CodeSigning& systemCodeSigning() {
    // Built on the first call; the language makes that initialisation happen once even when
    // threads race.
    static const UnsignedPlatform backEnd;
    return backEnd;
}

}  // namespace tesset::platform
