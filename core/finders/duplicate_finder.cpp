#include "core/finders/duplicate_finder.h"

#include "core/finders/personal_files.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/file_hasher.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace tesset {

namespace {

constexpr int64_t partialBytes = 65536;

// Reads up to `size` bytes at `offset` into `buffer`, looping on short reads; the count read, or -1.
ssize_t readAt(int fd, char* buffer, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// SHA-256 of the first 64 KiB and, for a file over 128 KiB, the last 64 KiB; absent when the file
// can't be opened as a regular file or read.
std::optional<std::string> partialHash(const std::filesystem::path& url, int64_t size) {
    // Non-blocking and not through a link: a FIFO or a link put in the file's place is refused.
    const int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    auto add = [&](off_t offset) {
        const size_t at = bytes.size();
        bytes.resize(at + partialBytes);
        const ssize_t n = readAt(fd, bytes.data() + at, partialBytes, offset);
        if (n <= 0) return false;
        bytes.resize(at + static_cast<size_t>(n));
        return true;
    };
    ok = ok && add(0);
    if (ok && size > 2 * partialBytes) ok = add(static_cast<off_t>(size - partialBytes));
    ::close(fd);
    if (!ok) return std::nullopt;
    return FileHasher::sha256Data(bytes);
}

std::string nameWithoutExtension(const std::filesystem::path& url) {
    return url.stem().string();
}

bool inDownloads(const std::filesystem::path& url) {
    for (const auto& part : url)
        if (part == "Downloads") return true;
    return false;
}

double dateOf(const FileFacts& facts) {
    if (facts.created) return static_cast<double>(facts.created->time_since_epoch().count());
    return facts.modified;
}

}  // namespace

void DuplicateGroup::keep(const std::filesystem::path& url) {
    auto it = std::find_if(copies.begin(), copies.end(), [&](const FileFacts& f) { return f.url == url; });
    if (it == copies.end() || it == copies.begin()) return;
    std::iter_swap(copies.begin(), it);
    keepReason = "You chose to keep this copy.";
}

int64_t DuplicateReport::extraCopies() const {
    int64_t count = 0;
    for (const auto& group : groups) count += static_cast<int64_t>(group.copies.size()) - 1;
    return count;
}

namespace KeeperChoice {

bool looksLikeCopy(const std::string& name) {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error;
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("(\\s\\(\\d+\\)|\\scopy(\\s\\d+)?|[ _-]copy)$"), UREGEX_CASE_INSENSITIVE,
            error, status));
        return U_SUCCESS(status) ? std::move(p) : nullptr;
    }();
    if (!pattern) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

std::pair<std::vector<FileFacts>, std::string> order(std::vector<FileFacts> copies) {
    struct Keyed {
        FileFacts facts;
        bool downloads;
        bool copy;
        double date;
        std::u32string path;  // code points of the composed form
        size_t length;
    };
    std::vector<Keyed> keyed;
    for (auto& facts : copies) {
        const std::string composed = Text::nfc(facts.url.string());
        icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(composed);
        std::u32string points;
        for (int32_t i = 0; i < unicode.length();) {
            const UChar32 c = unicode.char32At(i);
            points.push_back(static_cast<char32_t>(c));
            i += U16_LENGTH(c);
        }
        const size_t length = points.size();
        keyed.push_back({facts, inDownloads(facts.url), looksLikeCopy(nameWithoutExtension(facts.url)), dateOf(facts),
                         std::move(points), length});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.downloads != b.downloads) return !a.downloads;
        if (a.copy != b.copy) return !a.copy;
        if (a.date != b.date) return a.date < b.date;
        if (a.length != b.length) return a.length < b.length;
        return a.path < b.path;
    });
    const Keyed& keeper = keyed.front();
    std::vector<std::string> reasons;
    const auto others = [&](auto test) {
        return std::any_of(keyed.begin() + 1, keyed.end(), test);
    };
    if (!keeper.downloads && others([](const Keyed& k) { return k.downloads; })) reasons.push_back("not in Downloads");
    if (!keeper.copy && others([](const Keyed& k) { return k.copy; })) reasons.push_back("its name isn't a copy's");
    if (std::all_of(keyed.begin() + 1, keyed.end(), [&](const Keyed& k) { return keeper.date <= k.date; }))
        reasons.push_back("the oldest");
    std::string reason = "Kept: ";
    for (size_t i = 0; i < reasons.size(); ++i) reason += (i ? ", " : "") + reasons[i];
    reason += ".";
    std::vector<FileFacts> ordered;
    for (auto& k : keyed) ordered.push_back(std::move(k.facts));
    return {std::move(ordered), reason};
}

}  // namespace KeeperChoice

DuplicateFinder::DuplicateFinder(int64_t minimumBytes_) : minimumBytes(std::max<int64_t>(minimumBytes_, 1)) {}

DuplicateReport DuplicateFinder::find(const std::vector<std::filesystem::path>& roots, const ProtectionPolicy& policy,
                                      const CancelFlag* cancel,
                                      const std::function<void(const std::string&)>& progress) const {
    DuplicateReport report;
    std::set<std::string> seenKeys;
    std::set<std::pair<int32_t, uint64_t>> seenFiles;
    std::map<int64_t, std::vector<FileFacts>> bySize;
    for (const auto& root : roots) {
        if (progress) progress("Listing " + policy.display(root));
        for (const auto& url : PersonalFiles::walk(root, policy, cancel, report)) {
            if (!seenKeys.insert(ProtectionPolicy::key(url)).second) continue;
            auto facts = FileFacts::of(url);
            if (!facts || facts->size < minimumBytes) continue;
            // Another link to a file already listed.
            if (!seenFiles.insert({facts->device, facts->inode}).second) continue;
            if (facts->isDataless) {
                report.skippedCloudOnly += 1;
                continue;
            }
            report.filesExamined += 1;
            bySize[facts->size].push_back(std::move(*facts));
        }
    }
    auto isCancelled = [&] { return cancel && cancel->isCancelled(); };
    for (auto& [size, files] : bySize) {
        if (files.size() < 2) continue;
        if (isCancelled()) {
            report.cancelled = true;
            break;
        }
        std::map<std::string, std::vector<FileFacts>> byPartial;
        for (auto& facts : files) {
            auto hash = partialHash(facts.url, size);
            if (!hash) {
                report.unreadable += 1;
                continue;
            }
            byPartial[*hash].push_back(std::move(facts));
        }
        for (auto& [partial, candidates] : byPartial) {
            if (candidates.size() < 2) continue;
            std::map<std::string, std::vector<FileFacts>> byContent;
            for (auto& facts : candidates) {
                if (progress) progress("Comparing " + Paths::lastComponent(facts.url.string()));
                auto hash = FileHasher::sha256(facts.url, cancel);
                if (!hash) {
                    if (isCancelled())
                        report.cancelled = true;
                    else
                        report.unreadable += 1;
                    continue;
                }
                byContent[*hash].push_back(std::move(facts));
            }
            for (auto& [content, same] : byContent) {
                if (same.size() < 2) continue;
                auto [ordered, reason] = KeeperChoice::order(std::move(same));
                report.groups.push_back(DuplicateGroup{content, size, std::move(ordered), std::move(reason)});
            }
        }
    }
    std::stable_sort(report.groups.begin(), report.groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.size * static_cast<int64_t>(a.copies.size() - 1) > b.size * static_cast<int64_t>(b.copies.size() - 1);
    });
    return report;
}

}  // namespace tesset
