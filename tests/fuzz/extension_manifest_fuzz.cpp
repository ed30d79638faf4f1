// Browser extensions as their files give them: a Chromium manifest with its messages, Firefox's list.
#include "core/foundation/json_io.h"
#include "core/security/browser_extension.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/temp_dir.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const testing::TempDir extensions("fuzz-extensions");
    static const auto version = extensions / "abcdefghijklmnopabcdefghijklmnop/1.0";
    static const bool made = (JsonIO::createFolder(version / "_locales/en"), true);
    (void)made;
    // The manifest, then the English messages, apart at a NUL.
    const auto parts = fuzz::pieces(fuzz::text(data, size), 2);
    JsonIO::writeAtomically(version / "manifest.json", parts[0], false);
    JsonIO::writeAtomically(version / "_locales/en/messages.json", parts[1], false);
    (void)BrowserExtensions::chromiumExtensions(extensions.path(), "Chrome", "Default", "chrome://extensions");
    (void)BrowserExtensions::firefoxExtensions(fuzz::text(data, size), "default");
    return 0;
}
