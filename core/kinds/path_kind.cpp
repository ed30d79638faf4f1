/*
 * Holds the wording and stored names of path kinds and their sources, and turns a KindSuggestion
 * into sentences or JSON and back. Two tables feed everything: the to-text functions pick a row by
 * enum number, while the parse functions search the raw names. toJSON writes those raw names and
 * fromJSON accepts nothing else, so a changed raw name makes earlier records unreadable, whereas
 * the other texts can be reworded freely.
 */
#include "core/kinds/path_kind.h"

#include "core/foundation/error.h"

#include <nlohmann/json.hpp>

#include <array>

namespace tesset {

namespace {

// The texts after raw are std::string because phrase(), plural(), contentsPhrase() and meaning()
// return references into the table, which lives until the program ends.
struct KindTexts {
    PathKind kind;
    const char* raw;
    std::string phrase;
    std::string plural;
    std::string contentsPhrase;
    std::string meaning;
};

// Rows must follow the order of PathKind, since texts() indexes by the enum's number:
// PathKind::log is 5 and reads row 5. The same order is what allPathKinds() returns.
const std::array<KindTexts, 10>& kindTexts() {
    static const std::array<KindTexts, 10> table{{
        {PathKind::cache, "cache", "a cache an app or tool makes again by itself", "Caches", "cache files",
         "Kept to save time; the app or tool makes it again by itself or downloads it again (Library/Caches, "
         ".cache, download caches of package managers, browser caches)."},
        {PathKind::buildOutput, "buildOutput", "what building a project made (its tools make it again)",
         "Build output", "build files",
         "Made from a project by its tools inside that project: build, dist and target folders, DerivedData, "
         "node_modules, Pods, virtual environments, compiled files, Xcode archives."},
        {PathKind::installer, "installer", "an installer", "Installers", "installers",
         "Installs an app or an update: .dmg, .pkg, .xip, .ipsw, .exe, .msi, zipped apps."},
        {PathKind::archive, "archive", "a compressed archive", "Archives", "compressed archives",
         "A compressed archive that isn't an installer: .zip, .tar.gz, .7z, .rar."},
        {PathKind::appData, "appData", "an app's or tool's own data or settings", "Apps' data", "apps' data",
         "Settings and data an app or tool keeps for itself, not caches or logs: Application Support, "
         "Containers, Preferences, app libraries, tool settings in dot folders, virtual machines."},
        {PathKind::log, "log", "logs or a crash report", "Logs", "logs",
         "Logs and crash reports: .log files, Library/Logs, DiagnosticReports."},
        {PathKind::backup, "backup", "a backup or an old copy", "Backups", "backups",
         "Backups and old copies: iPhone backups, Time Machine, .bak files, folders named as backups or old "
         "copies."},
        {PathKind::media, "media", "a video, audio, photo or recording", "Media and recordings",
         "videos, audio and photos",
         "Video, audio and image files: recordings, screen recordings, screenshots, exports, photos, music."},
        {PathKind::developerTool, "developerTool",
         "something a developer tool installed, such as an SDK, a simulator or a toolchain", "Developer tools",
         "developer tools' files",
         "What developer tools install for every project: SDKs, simulators, toolchains, emulator images, Node "
         "or Python versions, editor extensions."},
        {PathKind::document, "document", "a document or work of yours", "Documents", "documents",
         "The person's own documents and work: PDFs, Word, Pages, spreadsheets, presentations, notes, design "
         "files, their own projects."},
    }};
    return table;
}

const KindTexts& texts(PathKind kind) { return kindTexts()[static_cast<size_t>(kind)]; }

struct SourceTexts {
    KindSource source;
    const char* raw;
    std::string title;
};

// Indexed by KindSource's number, so it keeps that enum's order as well.
const std::array<SourceTexts, 5>& sourceTexts() {
    static const std::array<SourceTexts, 5> table{{
        {KindSource::rules, "rules", "Mivane's rules"},
        {KindSource::fileType, "fileType", "Mivane's rules (file type)"},
        {KindSource::contents, "contents", "Mivane's rules (what's inside)"},
        {KindSource::model, "model", "Mivane's on-device model"},
        {KindSource::appleIntelligence, "appleIntelligence", "Apple Intelligence, checked by Mivane"},
    }};
    return table;
}

}  // namespace

// Built from the table, so a kind gets into the list by having a row and there is no second list
// to keep in step.
const std::vector<PathKind>& allPathKinds() {
    static const std::vector<PathKind> kinds = [] {
        std::vector<PathKind> all;
        for (const auto& row : kindTexts()) all.push_back(row.kind);
        return all;
    }();
    return kinds;
}

std::string toString(PathKind kind) { return texts(kind).raw; }

// Compares exactly, including case: "buildOutput" is found, "buildoutput" gives nullopt. fromJSON
// turns that nullopt into an error.
std::optional<PathKind> parsePathKind(std::string_view raw) {
    for (const auto& row : kindTexts())
        if (raw == row.raw) return row.kind;
    return std::nullopt;
}

const std::string& phrase(PathKind kind) { return texts(kind).phrase; }
const std::string& plural(PathKind kind) { return texts(kind).plural; }
const std::string& contentsPhrase(PathKind kind) { return texts(kind).contentsPhrase; }
const std::string& meaning(PathKind kind) { return texts(kind).meaning; }

std::string toString(KindSource source) { return sourceTexts()[static_cast<size_t>(source)].raw; }

std::optional<KindSource> parseKindSource(std::string_view raw) {
    for (const auto& row : sourceTexts())
        if (raw == row.raw) return row.source;
    return std::nullopt;
}

const std::string& title(KindSource source) { return sourceTexts()[static_cast<size_t>(source)].title; }

// Picks the lead and the wording by source. A verdict from contents speaks of what a folder holds,
// so kind log with detail "9 of 10 files" reads "Mostly logs (9 of 10 files)". Every other source
// describes the path itself, as in "Probably an installer", and its detail is not shown.
static std::string said(const KindSuggestion& s, const char* contentsLead, const char* otherLead) {
    if (s.source != KindSource::contents) return otherLead + phrase(s.kind);
    std::string text = contentsLead + contentsPhrase(s.kind);
    if (s.detail) text += " (" + *s.detail + ")";
    return text;
}

std::string KindSuggestion::sentence() const { return said(*this, "Mostly ", "Probably "); }
std::string KindSuggestion::maybeSentence() const { return said(*this, "Partly ", "Might be "); }

// The detail key is left out when there is none, and fromJSON reads a missing key back as no
// detail.
nlohmann::json KindSuggestion::toJSON() const {
    nlohmann::json json{{"kind", toString(kind)}, {"source", toString(source)}, {"confidence", confidence}};
    if (detail) json["detail"] = *detail;
    return json;
}

// Checks each field before using it and throws at the first that doesn't fit, so a caller never
// gets a half-filled suggestion. Keys it doesn't know are ignored.
KindSuggestion KindSuggestion::fromJSON(const nlohmann::json& json) {
    // Shared check for the required texts. The key must be known to exist before json[key],
    // because reading a missing key of a const object is undefined in nlohmann::json.
    const auto text = [&](const char* key) -> std::string {
        if (!json.is_object() || !json.contains(key) || !json[key].is_string())
            throw Error(std::string("The kind record has no text for \"") + key + "\".");
        return json[key].get<std::string>();
    };
    KindSuggestion s;
    // This call also proves that json is an object, which the later lookups of "confidence" and
    // "detail" rely on. Keep it first.
    const auto kind = parsePathKind(text("kind"));
    if (!kind) throw Error("The kind record names a kind Mivane doesn't know.");
    const auto source = parseKindSource(text("source"));
    if (!source) throw Error("The kind record names a source Mivane doesn't know.");
    // Whole numbers count as numbers too, so 1 is read as 1.0. The range is not checked; the value
    // is taken as it stands.
    if (!json.contains("confidence") || !json["confidence"].is_number())
        throw Error("The kind record has no number for \"confidence\".");
    s.kind = *kind;
    s.source = *source;
    s.confidence = json["confidence"].get<double>();
    // A null detail counts as absent; any other value that isn't text is an error.
    if (json.contains("detail") && !json["detail"].is_null()) {
        if (!json["detail"].is_string()) throw Error("The kind record's \"detail\" is not text.");
        s.detail = json["detail"].get<std::string>();
    }
    return s;
}

}  // namespace tesset
