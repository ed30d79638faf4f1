/*
 * Turns mountinfo text into MountedVolume records. mountInfoText fetches the text and
 * parseMountInfo works on whatever text it is given, so the two can be used apart. Lines and
 * fields are views into that text, which must outlive the parsing; what a record keeps is copied
 * out of it.
 */
#include "platform/mounted_volumes.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tesset::platform {

namespace {

// mountinfo writes space, tab, newline and backslash as "\ooo".
std::string unescape(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three digits must follow: "\040" is octal 40, or 32, a space. A backslash without them
        // is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out.push_back(static_cast<char>(std::stoi(std::string(digits), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Empty pieces are dropped, so a final newline adds no line and field numbers count only filled
// fields.
std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(separator, start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) parts.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Compares whole options, so "errors=remount-ro" doesn't count as "ro".
bool hasOption(std::string_view options, std::string_view wanted) {
    for (auto option : split(options, ',')) {
        if (option == wanted) return true;
    }
    return false;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

const std::set<std::string_view>& networkTypes() {
    static const std::set<std::string_view> types{"nfs",      "nfs4",     "cifs",      "smb3",      "smbfs",
                                                  "ncpfs",    "afs",      "ceph",      "glusterfs", "9p",
                                                  "fuse.sshfs", "davfs", "fuse.davfs2", "fuse.rclone", "lustre"};
    return types;
}

}  // namespace

std::vector<MountedVolume> parseMountInfo(std::string_view text) {
    std::vector<MountedVolume> volumes;
    for (auto line : split(text, '\n')) {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto fields = split(line, ' ');
        size_t dash = 0;
        // The optional fields vary in number, so the lone "-" is searched for from index 6. That
        // leaves 0 free to mean not found.
        for (size_t i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                dash = i;
                break;
            }
        }
        // Type and source must follow the dash: with it at 7, at least 10 fields are needed. The
        // super-options may be missing.
        if (dash == 0 || dash + 3 > fields.size()) continue;
        const std::string_view type = fields[dash + 1];
        const std::string_view source = fields[dash + 2];
        const std::string_view superOptions = dash + 3 < fields.size() ? fields[dash + 3] : std::string_view{};
        MountedVolume volume;
        // Decoded only after the split, or a space in the path would have cut it in two.
        volume.path = unescape(fields[4]);
        const std::string mountPoint = volume.path.string();
        const bool network = networkTypes().contains(type);
        // Network sources such as "server:/share" don't start with "/dev/" either, so the type is
        // asked first.
        volume.isHidden = !network && !startsWith(source, "/dev/");
        volume.isRootFileSystem = mountPoint == "/";
        volume.isLocal = !network;
        volume.isBrowsable =
            startsWith(mountPoint, "/media/") || startsWith(mountPoint, "/run/media/") || startsWith(mountPoint, "/mnt/");
        // Either the mount's own options or those of the file system can make it read-only.
        volume.isReadOnly = hasOption(fields[5], "ro") || hasOption(superOptions, "ro");
        volume.source = unescape(source);
        const std::string_view numbers = fields[2];
        const size_t colon = numbers.find(':');
        // Without a colon the line is still kept, with device numbers 0:0.
        if (colon != std::string_view::npos) {
            volume.deviceMajor = static_cast<unsigned>(std::strtoul(std::string(numbers.substr(0, colon)).c_str(), nullptr, 10));
            volume.deviceMinor = static_cast<unsigned>(std::strtoul(std::string(numbers.substr(colon + 1)).c_str(), nullptr, 10));
        }
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::string mountInfoText() {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<MountedVolume> mountedVolumes() { return parseMountInfo(mountInfoText()); }

}  // namespace tesset::platform
