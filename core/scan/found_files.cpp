/*
 * Converts an `InstallerKind` to its raw text or title, and raw text back to a kind, through one
 * compile-time table.
 */
#include "core/scan/found_files.h"

#include "core/foundation/enum_table.h"

namespace tesset {

namespace {
using K = InstallerKind;
// A new kind needs a row here: the case, its raw text, then the title people see.
constexpr auto kinds = enumTable<K>({
    {K::diskImage, "diskImage", "Disk image"},
    {K::package, "package", "Installer package"},
    {K::xip, "xip", "Xcode archive"},
    {K::zippedApp, "zippedApp", "Zipped app"},
    {K::windowsInstaller, "windowsInstaller", "Windows installer"},
    {K::unfinishedDownload, "unfinishedDownload", "Unfinished download"},
});
}  // namespace

std::string toString(InstallerKind kind) { return kinds.raw(kind); }
std::optional<InstallerKind> parseInstallerKind(std::string_view raw) { return kinds.parse(raw); }
std::string title(InstallerKind kind) { return kinds.title(kind); }

}  // namespace tesset
