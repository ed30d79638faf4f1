#include "core/scan/found_files.h"

namespace tesset {

namespace {

struct KindRow {
    InstallerKind kind;
    const char* raw;
    const char* title;
};

constexpr KindRow kindRows[] = {
    {InstallerKind::diskImage, "diskImage", "Disk image"},
    {InstallerKind::package, "package", "Installer package"},
    {InstallerKind::xip, "xip", "Xcode archive"},
    {InstallerKind::zippedApp, "zippedApp", "Zipped app"},
    {InstallerKind::windowsInstaller, "windowsInstaller", "Windows installer"},
    {InstallerKind::unfinishedDownload, "unfinishedDownload", "Unfinished download"},
};

const KindRow& row(InstallerKind kind) {
    for (const KindRow& r : kindRows)
        if (r.kind == kind) return r;
    return kindRows[0];
}

}  // namespace

std::string toString(InstallerKind kind) { return row(kind).raw; }

std::optional<InstallerKind> parseInstallerKind(std::string_view raw) {
    for (const KindRow& r : kindRows)
        if (raw == r.raw) return r.kind;
    return std::nullopt;
}

std::string title(InstallerKind kind) { return row(kind).title; }

}  // namespace tesset
