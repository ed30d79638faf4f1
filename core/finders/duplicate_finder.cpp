#include "core/finders/duplicate_finder.h"

#include "core/finders/personal_files.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/file_hasher.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"
#include "platform/processors.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
// can't be opened as a regular file or read. A file of at most 64 KiB is read once, to its end,
// and its partial hash is then the hash of its whole content (`whole`).
struct Partial {
    std::optional<std::string> hash;
    bool whole = false;
};

Partial partialHash(const std::filesystem::path& url, int64_t size) {
    // Non-blocking and not through a link: a FIFO or a link put in the file's place is refused.
    const int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    // One buffer per hashing thread, not one allocation per file.
    thread_local std::unique_ptr<char[]> buffer(new char[2 * partialBytes + 1]);
    char* bytes = buffer.get();
    struct stat st {};
    Partial partial;
    size_t used = 0;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && size <= partialBytes) {
        // One byte more than the size tells whether the end was reached.
        const ssize_t n = readAt(fd, bytes, partialBytes + 1, 0);
        ok = n > 0;
        used = ok ? std::min<size_t>(static_cast<size_t>(n), partialBytes) : 0;
        partial.whole = ok && n == size;
    } else if (ok) {
        const ssize_t first = readAt(fd, bytes, partialBytes, 0);
        ok = first > 0;
        used = ok ? static_cast<size_t>(first) : 0;
        if (ok && size > 2 * partialBytes) {
            const ssize_t last = readAt(fd, bytes + used, partialBytes, static_cast<off_t>(size - partialBytes));
            ok = last > 0;
            used += ok ? static_cast<size_t>(last) : 0;
        }
    }
    ::close(fd);
    if (ok) partial.hash = FileHasher::sha256Data(std::string_view(bytes, used));
    else partial.whole = false;
    return partial;
}

// The hashing threads: reading and hashing is most of a search.
int hashingWidth() { return std::clamp(platform::activeProcessorCount(), 1, 8); }

// work(i) for every i in [0, count) on the hashing threads, handed out in runs of `chunk` so that
// the threads don't meet at the shared counter for every small file.
void inChunks(size_t count, size_t chunk, const std::function<void(size_t)>& work) {
    const size_t chunks = (count + chunk - 1) / chunk;
    ParallelWork::run(static_cast<int>(chunks), hashingWidth(), [&](int c) {
        const size_t begin = static_cast<size_t>(c) * chunk;
        for (size_t i = begin; i < std::min(count, begin + chunk); ++i) work(i);
    });
}

// A listed file's key: the start folder's key and the path below it. The walk follows no link, so
// this equals ProtectionPolicy::key without resolving every file's path again.
struct KeyOfListed {
    std::string start;     // the resolved start folder, as the walk's paths begin
    std::string startKey;  // its key

    explicit KeyOfListed(const std::filesystem::path& root)
        : start(Paths::resolvingLinks(root.string())), startKey(ProtectionPolicy::key(start)) {
        if (start == "/") start.clear();
        if (startKey == "/") startKey.clear();
    }

    std::string operator()(const std::filesystem::path& url) const {
        const std::string& path = url.native();
        if (path.size() <= start.size() + 1 || !path.starts_with(start) || path[start.size()] != '/')
            return ProtectionPolicy::key(url);
        return startKey + "/" + Text::foldKey(std::string_view(path).substr(start.size() + 1));
    }
};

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
        const KeyOfListed keyOf(root);
        const auto listed = PersonalFiles::walk(root, policy, cancel, report);
        // Keys and facts are read on the workers; they are taken in walk order below.
        struct Read {
            std::string key;
            std::optional<FileFacts> facts;
        };
        std::vector<Read> read(listed.size());
        inChunks(listed.size(), 128, [&](size_t i) { read[i] = Read{keyOf(listed[i]), FileFacts::of(listed[i])}; });
        for (auto& [key, facts] : read) {
            if (!seenKeys.insert(std::move(key)).second) continue;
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
    auto sortedGroups = [&] {
        std::stable_sort(report.groups.begin(), report.groups.end(),
                         [](const DuplicateGroup& a, const DuplicateGroup& b) {
                             return a.size * static_cast<int64_t>(a.copies.size() - 1) >
                                    b.size * static_cast<int64_t>(b.copies.size() - 1);
                         });
        return std::move(report);
    };

    // Every file sharing its size with another, by size, each with its partial and full hash.
    struct Candidate {
        FileFacts facts;
        Partial partial;
        std::optional<std::string> full;
    };
    std::vector<Candidate> candidates;
    std::vector<std::pair<size_t, size_t>> sizeRanges;
    for (auto& [size, files] : bySize) {
        if (files.size() < 2) continue;
        const size_t begin = candidates.size();
        for (auto& facts : files) candidates.push_back(Candidate{std::move(facts), {}, {}});
        sizeRanges.emplace_back(begin, candidates.size());
    }
    const int width = hashingWidth();
    std::atomic<bool> stopped = isCancelled();
    inChunks(stopped ? 0 : candidates.size(), 16, [&](size_t i) {
        if (stopped.load(std::memory_order_relaxed)) return;
        if (isCancelled()) {
            stopped = true;
            return;
        }
        Candidate& candidate = candidates[i];
        candidate.partial = partialHash(candidate.facts.url, candidate.facts.size);
        if (candidate.partial.whole) candidate.full = candidate.partial.hash;
    });
    if (stopped) {
        report.cancelled = true;
        return sortedGroups();
    }

    // Files whose partial hash another file of their size shares, in the order they are compared.
    std::vector<std::vector<size_t>> partialLists;
    for (const auto& [begin, end] : sizeRanges) {
        std::map<std::string, std::vector<size_t>> byPartial;
        for (size_t i = begin; i < end; ++i) {
            if (!candidates[i].partial.hash) {
                report.unreadable += 1;
                continue;
            }
            byPartial[*candidates[i].partial.hash].push_back(i);
        }
        for (auto& [partial, list] : byPartial)
            if (list.size() >= 2) partialLists.push_back(std::move(list));
    }
    std::vector<size_t> compared;
    for (const auto& list : partialLists) compared.insert(compared.end(), list.begin(), list.end());

    // Whole-file hashes in batches: progress is told on this thread, the batch is hashed on workers.
    const size_t batchFiles = static_cast<size_t>(width) * 4;
    constexpr int64_t batchBytes = int64_t{256} << 20;
    for (size_t at = 0; at < compared.size() && !report.cancelled;) {
        std::vector<size_t> batch;
        int64_t bytes = 0;
        for (; at < compared.size() && batch.size() < batchFiles && bytes < batchBytes; ++at) {
            Candidate& candidate = candidates[compared[at]];
            if (progress) progress("Comparing " + Paths::lastComponent(candidate.facts.url.string()));
            if (isCancelled()) {
                candidate.full.reset();
                report.cancelled = true;
                break;
            }
            if (candidate.full) continue;
            batch.push_back(compared[at]);
            bytes += candidate.facts.size;
        }
        ParallelWork::run(static_cast<int>(batch.size()), width, [&](int i) {
            Candidate& candidate = candidates[batch[static_cast<size_t>(i)]];
            candidate.full = FileHasher::sha256(candidate.facts.url, cancel);
        });
        for (size_t index : batch) {
            if (candidates[index].full) continue;
            if (isCancelled())
                report.cancelled = true;
            else
                report.unreadable += 1;
        }
        // What wasn't compared before a cancel has no whole-file hash.
        if (report.cancelled)
            for (size_t rest = at; rest < compared.size(); ++rest) candidates[compared[rest]].full.reset();
    }

    for (const auto& list : partialLists) {
        std::map<std::string, std::vector<FileFacts>> byContent;
        for (size_t index : list)
            if (candidates[index].full) byContent[*candidates[index].full].push_back(candidates[index].facts);
        for (auto& [content, same] : byContent) {
            if (same.size() < 2) continue;
            const int64_t size = same.front().size;
            auto [ordered, reason] = KeeperChoice::order(std::move(same));
            report.groups.push_back(DuplicateGroup{content, size, std::move(ordered), std::move(reason)});
        }
    }
    return sortedGroups();
}

}  // namespace tesset
