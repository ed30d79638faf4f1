#include "core/finders/duplicate_finder.h"

#include "core/finders/personal_files.h"
#include "core/finders/same_content.h"
#include "core/finders/seen_before.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/file_hasher.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"
#include "platform/file_dates.h"
#include "platform/processors.h"

#include <xxhash.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>

namespace tesset {

namespace {

// The sign reads a file's first block and, past `lastBlockFrom` bytes, its last one too: enough to
// tell apart most files of one size, and a single read for the many small ones.
constexpr int64_t partialBytes = 4096;
constexpr int64_t lastBlockFrom = 65536;

// `name` in the open folder `folder` (-1: the folder couldn't be opened again); -1 when it can't
// be opened. Non-blocking and not through a link: a FIFO or a link put in the file's place is
// refused.
int openIn(int folder, const char* name) {
    return folder < 0 ? -1 : ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

// A quick sign of a file's content: XXH3-128 of its first block and, for a file over 64 KiB, of
// its last block too. Files of one size whose signs differ differ; those that share one are then
// told apart (and named) by SHA-256 of their whole content, so only possible copies pay for it.
using Sign = std::array<uint64_t, 2>;

// The sign of `name` in the open folder `folder` (-1: the folder couldn't be opened again), of
// `size` bytes when it was listed; absent when it can't be opened or read. It is only a sign: the
// whole-file hash, which decides, refuses what isn't a regular file when it is opened.
std::optional<Sign> partialSign(int folder, const char* name, int64_t size) {
    const int fd = openIn(folder, name);
    if (fd < 0) return std::nullopt;
    // One buffer per hashing thread, not one allocation per file.
    thread_local const std::unique_ptr<char[]> buffer(new char[2 * partialBytes]);
    char* bytes = buffer.get();
    const ssize_t first = SameContent::readAt(fd, bytes, partialBytes, 0, size);
    bool ok = first > 0;
    size_t used = ok ? static_cast<size_t>(first) : 0;
    if (ok && size > lastBlockFrom) {
        const ssize_t last =
            SameContent::readAt(fd, bytes + used, partialBytes, static_cast<off_t>(size - partialBytes), size);
        ok = last > 0;
        used += ok ? static_cast<size_t>(last) : 0;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    const XXH128_hash_t hash = XXH3_128bits(bytes, used);
    return Sign{hash.low64, hash.high64};
}

// openIn for a file judged a regular one on its descriptor.
int openRegular(int folder, const char* name) {
    const int fd = openIn(folder, name);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The hashing threads: reading and hashing is most of a search.
int hashingWidth() { return std::clamp(platform::activeProcessorCount(), 1, 8); }

// work(folder, i) for every i in [0, count) on the hashing threads. Items of one listed folder
// (folderOf) come next to each other; they are handed out in runs of at most `chunk` that share a
// folder, opened once per run and given as `folder` (-1 when it isn't the folder the walk listed).
// An item without a folder (nullptr) is a run of its own, given -1.
void inFolderRuns(size_t count, size_t chunk, const std::function<const PersonalFiles::ListedFolder*(size_t)>& folderOf,
                  const std::function<void(int, size_t)>& work) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < count; ++i)
        if (starts.empty() || !folderOf(i) || folderOf(i) != folderOf(i - 1) || i - starts.back() >= chunk)
            starts.push_back(i);
    const size_t runs = starts.size();
    starts.push_back(count);
    ParallelWork::run(static_cast<int>(runs), hashingWidth(), [&](int r) {
        const size_t begin = starts[static_cast<size_t>(r)];
        const PersonalFiles::ListedFolder* listed = folderOf(begin);
        const int folder = listed ? PersonalFiles::reopen(*listed) : -1;
        for (size_t i = begin; i < starts[static_cast<size_t>(r) + 1]; ++i) work(folder, i);
        if (folder >= 0) ::close(folder);
    });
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
    // Each listed file is reached from its folder: files are stat'ed and opened relative to it.
    std::vector<PersonalFiles::Listing> listings;
    listings.reserve(roots.size());
    // Per listed file, read on the workers: the hash of its key (the key itself is made again only
    // when two hashes meet) and its facts, whose url is set only for the files that end up in a group.
    struct Read {
        size_t keyHash = 0;
        std::optional<FileFacts> facts;
    };
    std::vector<std::vector<Read>> reads;
    reads.reserve(roots.size());
    // A file taken for comparison: where it was listed and its facts.
    struct Examined {
        uint32_t listing;
        uint32_t file;
        const FileFacts* facts;
    };
    std::vector<Examined> examined;
    for (const auto& root : roots) {
        if (progress) progress("Listing " + policy.display(root));
        const PersonalFiles::Listing& listing = listings.emplace_back(PersonalFiles::list(root, policy, cancel, report));
        // Keys and facts are read on the workers.
        const size_t count = listing.files.size();
        std::vector<Read>& read = reads.emplace_back(count);
        inFolderRuns(
            count, 128, [&](size_t i) { return &listing.folders[listing.files[i].folder]; },
            [&](int folder, size_t i) {
                read[i].keyHash = std::hash<std::string>()(listing.key(listing.files[i]));
                if (folder < 0) return;
                if (const auto status = platform::statusAndDatesAt(folder, listing.files[i].name.c_str()))
                    read[i].facts = FileFacts::from({}, *status);
            });
    }
    // Then taken in walk order, roots in the order given: a key seen before, a file without facts
    // or under the floor, and another link to a file already taken are passed over.
    struct Place {
        uint32_t listing;
        uint32_t file;
    };
    std::vector<Place> places;
    for (size_t l = 0; l < reads.size(); ++l)
        for (size_t i = 0; i < reads[l].size(); ++i) places.push_back({static_cast<uint32_t>(l), static_cast<uint32_t>(i)});
    const auto keyOf = [&](const Place& place) {
        return listings[place.listing].key(listings[place.listing].files[place.file]);
    };
    const std::vector<char> keySeen = seenBefore(
        places.size(), [&](size_t i) { return uint64_t{reads[places[i].listing][places[i].file].keyHash}; },
        [&](size_t a, size_t b) { return keyOf(places[a]) == keyOf(places[b]); });
    std::vector<std::vector<char>> passedOver(reads.size());
    for (size_t l = 0; l < reads.size(); ++l) passedOver[l].assign(reads[l].size(), 0);
    std::vector<Place> kept;
    for (size_t at = 0; at < places.size(); ++at) {
        const auto [l, i] = places[at];
        const std::optional<FileFacts>& facts = reads[l][i].facts;
        if (keySeen[at] || !facts || facts->size < minimumBytes) passedOver[l][i] = 1;
        else kept.push_back(places[at]);
    }
    const auto factsOf = [&](const Place& place) -> const FileFacts& { return *reads[place.listing][place.file].facts; };
    const std::vector<char> linkSeen = seenBefore(
        kept.size(),
        [&](size_t i) { return uint64_t{static_cast<uint32_t>(factsOf(kept[i]).device)} * 0x9e3779b97f4a7c15ULL ^ factsOf(kept[i]).inode; },
        [&](size_t a, size_t b) {
            return factsOf(kept[a]).device == factsOf(kept[b]).device && factsOf(kept[a]).inode == factsOf(kept[b]).inode;
        });
    for (size_t at = 0; at < kept.size(); ++at)
        if (linkSeen[at]) passedOver[kept[at].listing][kept[at].file] = 1;
    for (size_t l = 0; l < reads.size(); ++l)
        for (size_t i = 0; i < reads[l].size(); ++i) {
            if (passedOver[l][i]) continue;
            const FileFacts& facts = *reads[l][i].facts;
            if (facts.isDataless) {
                report.skippedCloudOnly += 1;
                continue;
            }
            report.filesExamined += 1;
            examined.push_back(Examined{static_cast<uint32_t>(l), static_cast<uint32_t>(i), &facts});
        }
    const auto nameOf = [&](const Examined& file) -> const std::string& {
        return listings[file.listing].files[file.file].name;
    };
    const auto folderOf = [&](const Examined& file) {
        const PersonalFiles::Listing& listing = listings[file.listing];
        return &listing.folders[listing.files[file.file].folder];
    };
    const auto withPath = [&](const Examined& file) {
        FileFacts facts = *file.facts;
        facts.url = listings[file.listing].path(listings[file.listing].files[file.file]);
        return facts;
    };
    auto isCancelled = [&] { return cancel && cancel->isCancelled(); };
    auto sortedGroups = [&] {
        std::stable_sort(report.groups.begin(), report.groups.end(),
                         [](const DuplicateGroup& a, const DuplicateGroup& b) {
                             return a.size * static_cast<int64_t>(a.copies.size() - 1) >
                                    b.size * static_cast<int64_t>(b.copies.size() - 1);
                         });
        return std::move(report);
    };

    // Every file sharing its size with another, by size (files of a size in walk order), each with
    // its partial and full hash.
    // (size, place in walk order), sorted: no lookup into the facts while sorting.
    std::vector<std::pair<int64_t, uint32_t>> bySize(examined.size());
    for (size_t i = 0; i < bySize.size(); ++i) bySize[i] = {examined[i].facts->size, static_cast<uint32_t>(i)};
    std::sort(bySize.begin(), bySize.end());
    struct Candidate {
        uint32_t examined;
        std::optional<Sign> partial;
        std::optional<std::string> full;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(examined.size());
    std::vector<std::pair<size_t, size_t>> sizeRanges;
    for (size_t at = 0; at < bySize.size();) {
        size_t end = at + 1;
        while (end < bySize.size() && bySize[end].first == bySize[at].first) ++end;
        if (end - at >= 2) {
            const size_t begin = candidates.size();
            for (size_t i = at; i < end; ++i) candidates.push_back(Candidate{bySize[i].second, {}, {}});
            sizeRanges.emplace_back(begin, candidates.size());
        }
        at = end;
    }
    // Partial hashes folder by folder, so that each folder is opened once for many files: the
    // candidates counted out by folder, in the order they came.
    std::vector<size_t> folderBase(listings.size() + 1, 0);
    for (size_t l = 0; l < listings.size(); ++l) folderBase[l + 1] = folderBase[l] + listings[l].folders.size();
    const auto folderIndex = [&](const Candidate& candidate) {
        const Examined& file = examined[candidate.examined];
        return folderBase[file.listing] + listings[file.listing].files[file.file].folder;
    };
    std::vector<uint32_t> firstOfFolder(folderBase.back() + 1, 0);
    for (const Candidate& candidate : candidates) ++firstOfFolder[folderIndex(candidate) + 1];
    for (size_t f = 1; f < firstOfFolder.size(); ++f) firstOfFolder[f] += firstOfFolder[f - 1];
    std::vector<uint32_t> byFolder(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) byFolder[firstOfFolder[folderIndex(candidates[i])]++] = static_cast<uint32_t>(i);
    const int width = hashingWidth();
    std::atomic<bool> stopped = isCancelled();
    inFolderRuns(
        stopped ? 0 : byFolder.size(), 16, [&](size_t k) { return folderOf(examined[candidates[byFolder[k]].examined]); },
        [&](int folder, size_t k) {
            if (stopped.load(std::memory_order_relaxed)) return;
            if (isCancelled()) {
                stopped = true;
                return;
            }
            Candidate& candidate = candidates[byFolder[k]];
            const Examined& file = examined[candidate.examined];
            candidate.partial = partialSign(folder, nameOf(file).c_str(), file.facts->size);
        });
    if (stopped) {
        report.cancelled = true;
        return sortedGroups();
    }

    // Files whose partial hash another file of their size shares, list by list.
    std::vector<std::vector<size_t>> partialLists;
    for (const auto& [begin, end] : sizeRanges) {
        std::map<Sign, std::vector<size_t>> byPartial;
        for (size_t i = begin; i < end; ++i) {
            if (!candidates[i].partial) {
                report.unreadable += 1;
                continue;
            }
            byPartial[*candidates[i].partial].push_back(i);
        }
        for (auto& [partial, list] : byPartial)
            if (list.size() >= 2) partialLists.push_back(std::move(list));
    }
    // Whole-file hashes on the workers. Files of a megabyte or more are read side by side with
    // the others of their list, largest lists first so that no big file is left to the end alone;
    // then the smaller ones each on its own, folder by folder, each folder opened once for many
    // files. Once a cancel is seen no file starts, and what wasn't compared has no whole-file hash.
    constexpr int64_t bigBytes = int64_t{1} << 20;
    const auto sizeOf = [&](size_t c) { return examined[candidates[c].examined].facts->size; };
    std::vector<const std::vector<size_t>*> bigLists;
    std::vector<size_t> toCompare;
    for (const auto& list : partialLists) {
        if (sizeOf(list.front()) >= bigBytes) bigLists.push_back(&list);
        else toCompare.insert(toCompare.end(), list.begin(), list.end());
    }
    std::stable_sort(bigLists.begin(), bigLists.end(), [&](const std::vector<size_t>* a, const std::vector<size_t>* b) {
        return sizeOf(a->front()) * static_cast<int64_t>(a->size()) > sizeOf(b->front()) * static_cast<int64_t>(b->size());
    });
    std::stable_sort(toCompare.begin(), toCompare.end(),
                     [&](size_t a, size_t b) { return folderIndex(candidates[a]) < folderIndex(candidates[b]); });
    std::atomic<bool> cancelled{false};
    std::atomic<int64_t> unreadable{0};
    // Whether to go on with `file`: false once a cancel was seen.
    const auto starting = [&](const Examined& file) {
        if (cancelled.load(std::memory_order_relaxed)) return false;
        if (progress) progress("Comparing " + nameOf(file));
        if (isCancelled()) cancelled = true;
        return !cancelled;
    };
    const auto hashed = [&](const Candidate& candidate) {
        if (candidate.full) return;
        if (isCancelled()) cancelled = true;
        else unreadable += 1;
    };
    const auto compareBig = [&](const std::vector<size_t>& list) {
        std::vector<int> files;
        std::vector<size_t> opened;
        for (const size_t index : list) {
            const Examined& file = examined[candidates[index].examined];
            if (!starting(file)) break;
            const int folder = PersonalFiles::reopen(*folderOf(file));
            const int fd = openRegular(folder, nameOf(file).c_str());
            if (folder >= 0) ::close(folder);
            if (fd < 0) {
                unreadable += 1;
                continue;
            }
            files.push_back(fd);
            opened.push_back(index);
        }
        if (cancelled) {
            for (const int fd : files) ::close(fd);
            return;
        }
        std::vector<std::optional<std::string>> found = SameContent::hashes(files, cancel);
        for (size_t i = 0; i < opened.size(); ++i) {
            ::close(files[i]);
            candidates[opened[i]].full = std::move(found[i]);
            hashed(candidates[opened[i]]);
        }
    };
    inFolderRuns(
        bigLists.size() + toCompare.size(), 16,
        [&](size_t k) -> const PersonalFiles::ListedFolder* {
            return k < bigLists.size() ? nullptr : folderOf(examined[candidates[toCompare[k - bigLists.size()]].examined]);
        },
        [&](int folder, size_t k) {
            if (k < bigLists.size()) return compareBig(*bigLists[k]);
            Candidate& candidate = candidates[toCompare[k - bigLists.size()]];
            const Examined& file = examined[candidate.examined];
            if (!starting(file)) return;
            const int fd = openIn(folder, nameOf(file).c_str());  // the hash judges it a regular file
            if (fd >= 0) {
                candidate.full = FileHasher::sha256Open(fd, cancel);
                ::close(fd);
            }
            hashed(candidate);
        });
    report.cancelled = cancelled;
    report.unreadable += unreadable;

    // Each group's keeper is chosen on the workers; the groups keep the order of their lists.
    std::vector<std::pair<const std::string*, std::vector<size_t>>> sameContent;
    for (const auto& list : partialLists) {
        std::map<std::string_view, std::vector<size_t>> byContent;
        for (size_t index : list)
            if (candidates[index].full) byContent[*candidates[index].full].push_back(index);
        for (auto& [content, same] : byContent)
            if (same.size() >= 2) sameContent.emplace_back(&*candidates[same.front()].full, std::move(same));
    }
    report.groups.resize(sameContent.size());
    ParallelWork::run(static_cast<int>(sameContent.size()), width, [&](int i) {
        const auto& [content, same] = sameContent[static_cast<size_t>(i)];
        std::vector<FileFacts> copies;
        copies.reserve(same.size());
        for (size_t index : same) copies.push_back(withPath(examined[candidates[index].examined]));
        const int64_t size = copies.front().size;
        auto [ordered, reason] = KeeperChoice::order(std::move(copies));
        report.groups[static_cast<size_t>(i)] = DuplicateGroup{*content, size, std::move(ordered), std::move(reason)};
    });
    return sortedGroups();
}

}  // namespace tesset
