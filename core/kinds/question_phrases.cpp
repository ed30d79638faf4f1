/*
 * Holds the English phrases that link a question's words to places, kinds and safety wording.
 * QuestionReading::find compares them word by word with words that splitWords has already
 * lower-cased and stripped of punctuation, so a phrase must be written in that same form: lower
 * case, single spaces, no apostrophes or slashes. A "*" at the end of a phrase word accepts any
 * ending. Each table is built on the first call and handed out by reference, so callers share one
 * copy for the rest of the program.
 */
#include "core/kinds/question_reading.h"

namespace tesset {

namespace {

using Words = std::vector<std::string>;

}  // namespace

// A row marked true counts as a place only when accepted() finds a folder word after it or a
// preposition before it, because the same word can also name a kind: "old movies" is about media,
// "in my movies" about the folder. Row order matters for ties, as namedPlace() keeps the earlier
// row when two matches start at the same word.
const std::vector<QuestionReading::PlaceRow>& QuestionReading::places() {
    // "users shared" also matches a typed "/Users/Shared", since the slashes split it into those
    // two words. In "samsung t*" the star belongs to the second word alone, so "samsung t7"
    // matches and "samsung" by itself does not.
    static const std::vector<PlaceRow> rows{
        {OldPlace::desktop, {"desktop"}, false},
        {OldPlace::downloads, {"downloads", "download folder", "downloads folder"}, false},
        {OldPlace::hidden, {"hidden", "dot folder*", "dotfiles", "dot files"}, false},
        {OldPlace::apps, {"applications", "apps folder", "applications folder"}, false},
        {OldPlace::shared, {"users shared", "shared folder"}, false},
        {OldPlace::drives,
         {"external", "usb", "ssd", "thumb drive", "thumbdrive", "sd card", "external drive*", "backup drive", "lacie",
          "seagate", "sandisk", "western digital", "wd drive", "my passport", "samsung t*", "crucial",
          "thunderbolt drive", "portable drive"},
         false},
        {OldPlace::documents, {"documents"}, true},
        {OldPlace::movies, {"movies"}, true},
        {OldPlace::music, {"music"}, true},
        {OldPlace::pictures, {"pictures"}, true},
        {OldPlace::library, {"library"}, true},
    };
    return rows;
}

// These phrases are strong enough to name a kind by themselves in namedKinds(). Phrases with more
// words are tried first there, whatever their position here, so "zipped apps" goes to installer
// through "zipped app*" before archive can claim "zipped".
const std::vector<std::pair<PathKind, std::vector<std::string>>>& QuestionReading::kindPhrases() {
    using K = PathKind;
    static const std::vector<std::pair<PathKind, Words>> rows{
        {K::cache, {"cache", "caches", "cached", "temp files", "temporary files"}},
        {K::buildOutput,
         {"build", "builds", "build output*", "build folder*", "build artifact*", "build dir*", "node modules",
          "deriveddata", "derived data", "compiled", "target folder*", "dist folder*", "obj folder*", "target dir*",
          "dist dir*", "obj dir*"}},
        {K::installer,
         {"installer*", "install files", "dmg*", "pkg*", "disk image*", "iso", "isos", "setup files", "setup file",
          "xip", "ipsw", "zipped app*"}},
        {K::archive, {"zip", "zips", "zipped", "archive", "archives", "tarball*", "rar", "rars", "7z", "compressed"}},
        {K::log,
         {"log", "logs", "logfile*", "log files", "crash report*", "crash log*", "crash", "crashes", "diagnostic*"}},
        {K::backup, {"backup*", "back ups", "bak", "baks", "old copies", "copies of", "time machine"}},
        {K::media,
         {"video*",   "movie",      "movies",      "film",     "films",       "clip",       "clips",
          "footage",  "music",      "song*",       "tune",     "tunes",       "audio",      "podcast*",
          "photo*",   "picture",    "pictures",    "pic",      "pics",        "snaps",      "screenshot*",
          "screen recording*",      "recording*",  "voice memo*",            "mp3*",       "mp4*",
          "mov",      "movs",       "wav*",        "image",    "images",      "render*",    "bounce*",
          "stems",    "mixdown*",   "rushes",      "dailies",  "graded",      "video export*"}},
        {K::developerTool,
         {"sdk*", "simulator*", "emulator*", "toolchain*", "extension*", "xcode", "runtime*", "developer tools",
          "dev tools", "android studio", "emulator image*", "system image*", "simulator image*", "docker image*"}},
        {K::document,
         {"document",   "documents",  "doc",          "docs",        "pdf*",        "spreadsheet*", "presentation*",
          "deck",       "decks",      "slides",       "slideshow*",  "keynote*",    "powerpoint*",  "word doc*",
          "word files", "excel files", "design files", "designs",    "sketch files", "figma",       "psd*",
          "invoice*",   "receipt*",   "scan",         "scans",       "scanned",     "report*",      "essay*",
          "thesis",     "notes",      "contracts",    "drawing*",    "cad",         "autocad",      "sketchup",
          "dwg*"}},
        {K::appData,
         {"app data", "leftover*", "game save*", "saved game*", "saves", "settings", "preferences", "vm", "vms",
          "virtual machine*", "parallels", "app support"}},
    };
    return rows;
}

// Weaker hints, read by supports(PathKind) together with kindPhrases() but not by namedKinds().
// "copy" can thus back up a backup answer given from elsewhere, yet it never makes the reader name
// that kind itself.
const std::map<PathKind, std::vector<std::string>>& QuestionReading::kindSupport() {
    using K = PathKind;
    static const std::map<PathKind, Words> map{
        {K::cache, {"temporary", "temp"}},
        {K::buildOutput, {"node", "modules", "dist", "target", "artifacts", "artefacts", "pods", "intermediates"}},
        {K::installer, {"install", "installs", "setup*", "images"}},
        {K::archive, {"tar", "tars", "gz", "tgz", "bz2"}},
        {K::appData, {"library", "libraries", "data", "profiles", "support", "containers", "game*", "machine*"}},
        {K::log, {"diagnostic*"}},
        {K::backup, {"backed", "back", "copies", "copy"}},
        {K::media,
         {"sound*", "jpg*", "jpeg*", "png*", "heic", "raw", "voice", "memo", "memos", "media", "screen", "track",
          "tracks"}},
        {K::developerTool,
         {"android", "docker", "developer", "dev", "nvm", "pyenv", "rustup", "homebrew", "brew", "ide", "plugin*",
          "tools", "tooling"}},
        {K::document,
         {"text", "txt", "docx", "excel", "word", "pages", "paper*", "contract*", "cv", "resume*", "sketch",
          "photoshop", "illustrator", "design"}},
    };
    return map;
}

// mentionsSafety() looks these up in exact mode, so misspellings and other endings need an entry
// of their own, as "safely" and "safest" have.
const std::vector<std::string>& QuestionReading::safeWords() {
    static const Words list{"safe",         "safely",         "safest",       "ok to delete",
                            "okay to delete", "fine to delete", "ok to remove", "okay to remove"};
    return list;
}

const std::vector<std::string>& QuestionReading::checkWords() {
    static const Words list{"check", "checking", "checked", "careful", "risky", "double check"};
    return list;
}

}  // namespace tesset
