/*
 * Checks that sound names convert to text and back, and that the catalogue picks the first
 * candidate that is a readable regular file. SoundCatalog::file looks the absolute candidate paths
 * up under a given root, so the test grows a small system tree in a TempDir. Its steps build on
 * each other: files added early are still there for later lookups.
 */
#include "core/foundation/sound_catalog.h"
#include "core/foundation/ui_sound.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;

TEST(UISound, RawValuesRoundTripAndAreCaseSensitive) {
    for (UISound sound : allUISounds) EXPECT_EQ(parseUISound(toString(sound)), sound);
    EXPECT_EQ(toString(UISound::emptyTrash), "emptyTrash");
    // Names are matched by exact spelling, so a capital letter makes this unknown.
    EXPECT_FALSE(parseUISound("Trash"));
    EXPECT_FALSE(parseUISound(""));
    EXPECT_FLOAT_EQ(volume(UISound::select), 0.22f);
}

TEST(SoundCatalog, FirstReadableCandidateWins) {
    // Candidates are listed by preference, so the plain Pop sound is the last resort.
    EXPECT_EQ(SoundCatalog::candidates(UISound::trash).back(), "/System/Library/Sounds/Pop.aiff");
    EXPECT_EQ(SoundCatalog::candidates(UISound::done).front(),
              "/System/Library/Components/CoreAudio.component/Contents/SharedSupport/SystemSounds/system/burn "
              "complete.aif");

    TempDir root;
    // Without the system-sound folder, trash falls back to the plain sound.
    makeFile(root / "System/Library/Sounds/Pop.aiff", 10);
    EXPECT_EQ(SoundCatalog::file(UISound::trash, root.path()), root / "System/Library/Sounds/Pop.aiff");
    // A folder in the first place doesn't count; a file in the second place wins over Pop.
    const std::string systemSounds = "System/Library/Components/CoreAudio.component/Contents/SharedSupport/SystemSounds";
    makeFolder(root / (systemSounds + "/finder/move to trash.aif"));
    makeFile(root / (systemSounds + "/dock/drag to trash.aif"), 10);
    EXPECT_EQ(SoundCatalog::file(UISound::trash, root.path()), root / (systemSounds + "/dock/drag to trash.aif"));
    // Single candidates: absent when missing.
    EXPECT_FALSE(SoundCatalog::file(UISound::celebrate, root.path()));
    EXPECT_FALSE(SoundCatalog::file(UISound::select, root.path()));
    // An unreadable file is passed over.
    makeFile(root / "System/Library/Sounds/Hero.aiff", 10);
    ::chmod((root / "System/Library/Sounds/Hero.aiff").c_str(), 0);
    // Root may read a file whatever its mode, so the lookup runs as an unprivileged user.
    EXPECT_EQ(runAsNobody([&] { return SoundCatalog::file(UISound::celebrate, root.path()) ? 1 : 0; }), 0);
    ::chmod((root / "System/Library/Sounds/Hero.aiff").c_str(), 0600);
    // With its permissions back the same file is found, so only the mode had ruled it out.
    EXPECT_TRUE(SoundCatalog::file(UISound::celebrate, root.path()));
}
