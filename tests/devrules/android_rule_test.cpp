/*
 * Checks which Android emulators, system images, NDKs and caches the rule offers for cleanup and
 * which it protects. Each test lays out a home and an SDK in a temporary folder, asks the rule for
 * its candidates and compares rows, actions and texts. The rule is built afresh from the fixture's
 * current fields on each call, so a test can change the tree or the running emulators and ask
 * again. Several checks index into the output, so the order of the items is part of what is
 * tested.
 */
#include "core/devrules/android_rule.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Strings = std::vector<std::string>;

namespace {

class AndroidItems : public ::testing::Test {
protected:
    // `dir` must stay first: the paths below are built from it, and members are initialised in the
    // order they are declared. They are just paths, so a test creates the folders it needs.
    TempDir dir{"android"};
    fs::path home = dir / "home";
    fs::path sdk = dir / "sdk";
    fs::path avd = home / ".android/avd";
    std::set<std::string> running;
    ScanContext context() const { return devContext(home, std::make_shared<FakeRunner>()); }
    AndroidRule rule() const {
        // The lambda gets its own copy of the set, so a later change to `running` reaches the rule
        // only through a new call of rule().
        auto names = running;
        return AndroidRule(Environment{{"ANDROID_HOME", sdk.string()}}, [names] { return names; });
    }
    // Passing no image leaves config.ini out, which makes an emulator whose system image can't be
    // read.
    void emulator(const std::string& name, const std::optional<std::string>& image) {
        makeFolder(avd / (name + ".avd"));
        if (image) writeText(avd / (name + ".avd/config.ini"), "image.sysdir.1=" + *image + "\n");
    }
    static Strings rows(const RuleOutput& output) {
        Strings out;
        for (const auto& item : output.items)
            out.push_back(item.ruleID + " | " + item.title + " | " + toString(item.tier));
        return out;
    }
};

}  // namespace

// ANDROID_HOME is set here but names a folder that doesn't exist, which must give an empty list
// and not an error.
TEST_F(AndroidItems, NothingWithoutSdkOrEmulators) {
    makeFolder(home);
    EXPECT_TRUE(rule().candidates(context()).items.empty());
}

TEST_F(AndroidItems, EmulatorsAreOfferedAsTheToolsCommandOrKept) {
    // Both emulators use this image, so it is protected, while android-33 is named by neither and
    // is offered.
    const std::string image = "system-images/android-34/google_apis/arm64-v8a";
    emulator("Pixel_7_API_34", image);
    emulator("it's", image);
    makeFile(sdk / "cmdline-tools/latest/bin/avdmanager", 10);
    makeFolder(sdk / image);
    makeFolder(sdk / "system-images/android-33/default/x86_64");
    auto output = rule().candidates(context());
    EXPECT_EQ(rows(output), (Strings{"android.emulator | Emulator \u00b7 Pixel 7 API 34 | decision",
                                     "android.emulator | Emulator \u00b7 it's | decision",
                                     "android.system-image | System image \u00b7 android-33 \u00b7 default \u00b7 "
                                     "x86_64 | decision",
                                     "android.system-image | System image \u00b7 android-34 \u00b7 google_apis \u00b7 "
                                     "arm64-v8a | protected"}));
    const std::string tool = (sdk / "cmdline-tools/latest/bin/avdmanager").string();
    EXPECT_EQ(output.items[0].action, CleanupAction::runYourself(tool + " delete avd -n Pixel_7_API_34"));
    // The shell form closes the quote, adds an escaped one and opens it again. Titles turn
    // underscores into spaces, but the command keeps the emulator's real name.
    EXPECT_EQ(output.items[1].action, CleanupAction::runYourself(tool + " delete avd -n 'it'\\''s'"));
    EXPECT_EQ(output.items[0].comeback, Comeback::gone);
    // A std::filesystem path with a trailing slash differs from one without, so the slash is part
    // of the check.
    EXPECT_EQ(output.items[0].url, avd / "Pixel_7_API_34.avd/");
    EXPECT_EQ(output.items[3].whatYouLose, "Used by Pixel 7 API 34 and it's, so it stays.");
    EXPECT_EQ(output.items[3].action, CleanupAction::keep());
    EXPECT_EQ(output.items[3].comeback, std::nullopt);
    EXPECT_EQ(output.items[2].comeback, Comeback::download);

    // Running: protected with a note; a missing tool protects every emulator without one.
    running = {"Pixel_7_API_34"};
    auto busy = rule().candidates(context());
    EXPECT_EQ(busy.items[0].tier, Tier::protected_);
    EXPECT_EQ(busy.items[0].action, CleanupAction::keep());
    EXPECT_EQ(busy.items[0].notes, Strings{"Running now."});
    EXPECT_EQ(busy.items[0].howItComesBack, "");
    // Without avdmanager there is no command to offer, so a stopped emulator is protected too.
    fs::remove(sdk / "cmdline-tools/latest/bin/avdmanager");
    running.clear();
    auto noTool = rule().candidates(context());
    EXPECT_EQ(noTool.items[1].tier, Tier::protected_);
    EXPECT_TRUE(noTool.items[1].notes.empty());

    // An SDK path with a space is quoted.
    const fs::path spaced = dir / "my sdk";
    makeFile(spaced / "cmdline-tools/latest/bin/avdmanager", 1);
    auto quoted = AndroidRule(Environment{{"ANDROID_HOME", spaced.string()}}, [] { return std::set<std::string>{}; })
                      .candidates(context());
    EXPECT_EQ(quoted.items[0].action.command,
              "'" + (spaced / "cmdline-tools/latest/bin/avdmanager").string() + "' delete avd -n Pixel_7_API_34");
}

TEST_F(AndroidItems, AnUnreadableEmulatorKeepsEveryUnusedImage) {
    emulator("A_used", "system-images/android-34/google_apis/arm64-v8a");
    emulator("B_unknown", std::nullopt);
    makeFolder(sdk / "system-images/android-34/google_apis/arm64-v8a");
    makeFolder(sdk / "system-images/android-30/default/x86");
    auto output = rule().candidates(context());
    ASSERT_EQ(output.items.size(), 4u);
    // Items 0 and 1 are the emulators. android-30 would be offered if B_unknown could be read, but
    // B_unknown might be using it.
    EXPECT_EQ(output.items[2].whatYouLose,
              "Mivane couldn't read which system image B_unknown uses, so every image stays.");
    EXPECT_EQ(output.items[3].whatYouLose, "Used by A used, so it stays.");
}

TEST_F(AndroidItems, NdksStudioCachesAndTheOldBuildCache) {
    makeFolder(sdk / "ndk/25.2.1");
    makeFolder(sdk / "ndk/26.1.1");
    // A plain file, not a folder: if it counted, 27.0.0 would be the newest NDK and 26.1.1 would
    // be offered as well.
    makeFile(sdk / "ndk/27.0.0", 1);
    makeFolder(dir / "bundle");
    // A linked ndk-bundle gives no row, while the real folder made further down does.
    makeSymlink(dir / "bundle", sdk / "ndk-bundle");
    makeFolder(home / "Library/Caches/Google/AndroidStudio2024.1");
    makeFolder(home / "Library/Caches/Google/AndroidStudio2023.3");
    // Neither this file nor the Chrome folder may show up among the Studio caches.
    makeFile(home / "Library/Caches/Google/AndroidStudio", 1);
    makeFolder(home / "Library/Caches/Google/Chrome");
    makeFolder(home / ".android/build-cache");
    auto output = rule().candidates(context());
    EXPECT_EQ(rows(output), (Strings{"android.ndk | Android NDK 25.2.1 | decision",
                                     "android.studio-cache | Android Studio caches \u00b7 2023.3 | safe",
                                     "android.studio-cache | Android Studio caches \u00b7 2024.1 | safe",
                                     "android.build-cache | Android build cache (old) | safe"}));
    EXPECT_EQ(output.items[0].whatYouLose,
              "An older NDK for building native (C and C++) code. NDK 26.1.1 stays.");
    fs::remove(sdk / "ndk-bundle");
    makeFolder(sdk / "ndk-bundle");
    // With 25.2.1 gone, 26.1.1 is the newest and stays, so the old bundle moves up to the first
    // row.
    fs::remove_all(sdk / "ndk/25.2.1");
    EXPECT_EQ(rows(rule().candidates(context()))[0], "android.ndk | Android NDK (old ndk-bundle) | decision");
}
