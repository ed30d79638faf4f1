#include "core/records/provisional_receipt.h"

#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/foundation/uuid.h"
#include "core/foundation/background_work.h"
#include "core/records/identity_record.h"
#include "core/records/receipt_journal_name.h"
#include "platform/look.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tesset {

namespace fs = std::filesystem;
namespace ops = platform::FileOperations;
using nlohmann::json;

namespace {

// A journal is mapped once it holds this much (a put-back's never does); its first room on disk,
// which doubles when a run needs more.
constexpr std::size_t mapFrom = 16 * 1024;
constexpr std::size_t journalRoom = 256 * 1024;
// Pages of the mapping are made ready this many bytes at a time (see PagePrimer).
constexpr std::size_t primeStep = 64 * 1024;
constexpr std::size_t pageSize = 4096;

// Flushes the receipt and its folder, then removes the journal; a journal whose receipt couldn't be
// flushed stays, and the next recovery flushes the receipt before it removes the journal. So does
// one that still names a temporary to remove.
void makeDurable(fs::path receipt, fs::path journal, int journalFd, char* map, std::size_t mapped,
                 std::size_t used, bool keepJournal) noexcept {
    if (map) ::munmap(map, mapped);
    if (JsonIO::syncToDisk(receipt) && !keepJournal) {
        ::unlink(journal.c_str());
    } else if (map) {
        (void)!::ftruncate(journalFd, static_cast<off_t>(used));  // no room left empty in what stays
    }
    ::close(journalFd);
}

// Reads a byte of each page of [from, from + length). An assembler load, so the journal's writer
// may be storing into the same page meanwhile.
void touchPages(const char* from, std::size_t length) noexcept {
    for (std::size_t at = 0; at < length; at += pageSize) {
        [[maybe_unused]] const char* const page = from + at;
#if defined(__x86_64__)
        char byte;
        asm volatile("movb (%1), %0" : "=q"(byte) : "r"(page));
#elif defined(__aarch64__)
        unsigned byte;
        asm volatile("ldrb %w0, [%1]" : "=r"(byte) : "r"(page));
#endif
    }
}

// A normal exit waits for the flushes under way.
struct AwaitAtExit {
    ~AwaitAtExit() { ProvisionalReceipt::awaitDurable(); }
} awaitAtExit;

}  // namespace

// Makes the pages of a journal's mapping ready for stores ahead of its writer, on a thread of its
// own: on some machines (virtual ones) the first store to each page of a new mapping stalls for
// microseconds, even once the kernel has set the page up, which costs a run more than its lines.
struct ProvisionalReceipt::PagePrimer {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
};

ProvisionalReceipt::ProvisionalReceipt(ActionLog log, RunReceipt header) : log_(std::move(log)), id_(header.id) {
    header.outcomes.clear();
    header.repoChecks.clear();
    header.freeAfter.reset();
    JsonIO::ObjectText object(headerLine_);
    appendJson(object.key("run"), header);
    object.close();
    headerLine_ += "\n";
    name_ = id_;
}

ProvisionalReceipt ProvisionalReceipt::putBack(ActionLog log) {
    ProvisionalReceipt journal;
    journal.log_ = std::move(log);
    journal.id_ = "putback-" + Uuid::random().substr(0, 8);
    for (auto& c : journal.id_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    journal.headerLine_ = JsonIO::encode(json{{"putBack", journal.id_}}) + "\n";
    journal.name_ = journal.id_;
    journal.putBack_ = true;
    return journal;
}

ProvisionalReceipt::ProvisionalReceipt(ProvisionalReceipt&& other) noexcept
    : log_(std::move(other.log_)),
      id_(std::move(other.id_)),
      fd_(std::exchange(other.fd_, -1)),
      map_(std::exchange(other.map_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      primer_(std::move(other.primer_)),
      used_(std::exchange(other.used_, 0)),
      unmappable_(other.unmappable_),
      putBack_(other.putBack_),
      cut_(other.cut_),
      error_(other.error_),
      lastIntent_(std::move(other.lastIntent_)),
      leftovers_(std::move(other.leftovers_)),
      file_(std::move(other.file_)),
      headerLine_(std::move(other.headerLine_)),
      name_(std::move(other.name_)),
      line_(std::move(other.line_)),
      dated_(other.dated_),
      datedText_(std::move(other.datedText_)) {}

ProvisionalReceipt::~ProvisionalReceipt() {
    if (fd_ < 0) return;
    unmap();
    ::close(fd_);
}

void ProvisionalReceipt::startPriming() noexcept {
    char* const map = map_;
    const std::size_t from = used_ & ~(pageSize - 1), to = mapped_;
    std::shared_ptr<PagePrimer> primer;
    try {
        primer = std::make_shared<PagePrimer>();
    } catch (const std::exception&) {
        return;
    }
    const bool started = BackgroundWork::start([primer, map, from, to] {
        for (std::size_t at = from; at < to && !primer->stop.load(std::memory_order_relaxed); at += primeStep) {
            const std::size_t length = std::min(primeStep, to - at);
            ::madvise(map + at, length, MADV_POPULATE_WRITE);
            touchPages(map + at, length);
        }
        primer->done.store(true, std::memory_order_release);
        primer->done.notify_all();
    });
    // Without a thread the stores set their pages up themselves.
    if (started) primer_ = std::move(primer);
}

void ProvisionalReceipt::stopPriming() noexcept {
    if (!primer_) return;
    primer_->stop.store(true, std::memory_order_relaxed);
    primer_->done.wait(false, std::memory_order_acquire);
    primer_.reset();
}

void ProvisionalReceipt::unmap() noexcept {
    stopPriming();
    if (!map_) return;
    ::munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
    // The room set aside and not used goes, so what follows the last line is the file's end.
    (void)!::ftruncate(fd_, static_cast<off_t>(used_));
}

bool ProvisionalReceipt::open(const std::string& header, const std::string& name) {
    if (fd_ >= 0) return true;
    // Made under a name no reader takes, locked and headed, then given its name: a journal that
    // can be seen always has its header and, while its writer lives, its lock.
    const fs::path folder = log_.directory / "receipts";
    std::error_code made;
    fs::create_directories(folder, made);
    const fs::path making = folder / ("." + name + ".journal-new");
    int fd = ::open(making.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        // A folder that couldn't be made says why better than its absence.
        error_ = errno == ENOENT && made ? made.value() : errno;
        return false;
    }
    auto abandon = [&](int error) {
        ::unlink(making.c_str());
        ::close(fd);
        fd_ = -1;
        used_ = 0;
        cut_ = false;
        error_ = error;
        return false;
    };
    if (::flock(fd, LOCK_EX) != 0) return abandon(errno);
    fd_ = fd;
    if (!write(header)) return abandon(error_);
    file_ = folder / (name + std::string(journalExtension));
    if (::renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) != 0) return abandon(errno);
    return true;
}

// Lines go into a shared mapping of the journal: a store there is in the page cache at once, so it
// outlives a kill as a write call does, without a system call per line. The room is set aside on
// disk first, since a store into a hole the disk can't fill would kill the process.
bool ProvisionalReceipt::makeRoom(std::size_t bytes) {
    if (map_ && used_ + bytes <= mapped_) return true;
    if (unmappable_) return false;
    const std::size_t want =
        std::max({journalRoom, mapped_ * 2, (used_ + bytes + pageSize - 1) / pageSize * pageSize});
    void* mapped = MAP_FAILED;
    if (::fallocate(fd_, 0, 0, static_cast<off_t>(want)) == 0) {
        stopPriming();  // the mapping may move
        mapped = map_ ? ::mremap(map_, mapped_, want, MREMAP_MAYMOVE)
                      : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    }
    if (mapped == MAP_FAILED) {
        unmap();  // the lines go on through write calls, right after the last one
        unmappable_ = true;
        return false;
    }
    map_ = static_cast<char*>(mapped);
    mapped_ = want;
    startPriming();
    return true;
}

bool ProvisionalReceipt::write(const std::string& line) {
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    // What a failed write left of a line ends before this one, so a reader passes over it alone.
    const std::string* chosen = &line;
    std::string afterCut;
    if (cut_) {
        afterCut = "\n" + line;
        chosen = &afterCut;
    }
    const std::string& text = *chosen;
    if (text.empty()) return true;
    if (used_ >= mapFrom && makeRoom(text.size())) {
        // The line feed goes last: a line cut short by a kill has none, and readers pass it over.
        std::memcpy(map_ + used_, text.data(), text.size() - 1);
        std::atomic_signal_fence(std::memory_order_release);
        map_[used_ + text.size() - 1] = text.back();
        used_ += text.size();
        cut_ = false;
        return true;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        if (n == 0) {
            error_ = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done == text.size()) {
        used_ += done;
        cut_ = false;
        return true;
    }
    // The part written is taken off again; when even that fails, the next line starts on its own.
    if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(used_)) != 0) {
        used_ += done;
        cut_ = true;
    }
    return false;
}

void ProvisionalReceipt::failWriting() const {
    throw Error(std::string("Mivane couldn't write down where it would go (") + std::strerror(error_) +
                "), so it stays where it is.");
}

bool ProvisionalReceipt::leftoverLies() const {
    for (const auto& [path, identity] : leftovers_) {
        const auto now = platform::itemIdentity(path);
        if (now ? !identity || now->isSameObject(*identity) : errno != ENOENT) return true;
    }
    // A temporary that couldn't be looked at may lie there: its journal stays.
    return lastIntent_ &&
           !platform::lookAt(ops::temporaries(lastIntent_->from, lastIntent_->to, lastIntent_->token).copy).absent();
}

template <typename AppendValue>
bool ProvisionalReceipt::writeLine(std::size_t index, Date now, std::string_view key, AppendValue appendValue) {
    // {"at":…,"<key>":<value>,"n":<index>}, the keys in sorted order. Lines go out before every
    // move, so they reuse one buffer and the text of the last date.
    if (datedText_.empty() || now != dated_) {
        dated_ = now;
        datedText_ = IsoDate::format(now);
    }
    line_.clear();
    JsonIO::ObjectText object(line_);
    object.string("at", datedText_);
    if (key < "n") appendValue(object.key(key));
    object.unsignedInteger("n", index);
    if (key > "n") appendValue(object.key(key));
    object.close();
    line_.push_back('\n');
    return write(line_);
}

ops::MoveSteps ProvisionalReceipt::intend(std::size_t index, const MoveOutcome& planned,
                                          const std::optional<platform::ItemIdentity>& identity, Date now) {
    ops::MoveSteps steps;
    steps.token = name_ + "-" + std::to_string(index);
    bool written = false;
    try {
        written = open(headerLine_, name_) && writeLine(index, now, "intent", [&](std::string& out) {
                      JsonIO::ObjectText intent(out);
                      if (identity) IdentityRecord::appendJson(intent.key("identity"), *identity);
                      appendJson(intent.key("outcome"), planned);
                      intent.string("token", steps.token);
                      intent.close();
                  });
    } catch (const std::exception&) {
        error_ = ENOMEM;
    }
    if (!written) failWriting();
    // A put-back goes from trashedPath to originalPath.
    Intent& last = lastIntent_ ? *lastIntent_ : lastIntent_.emplace();
    last.index = index;
    last.from = putBack_ ? planned.trashedPath.value_or("") : planned.originalPath;
    last.to = putBack_ ? planned.originalPath : planned.trashedPath.value_or("");
    last.token = steps.token;
    last.landed.reset();
    // A copy that lands unrecorded would be found by nobody once the original is gone.
    steps.beforeLanding = [this, index](const fs::path& copy) {
        bool landed = false;
        if (auto identity = platform::itemIdentity(copy)) {
            try {
                landed = writeLine(index, IsoDate::now(), "landing",
                                   [&](std::string& out) { IdentityRecord::appendJson(out, *identity); });
                if (landed && lastIntent_ && lastIntent_->index == index) lastIntent_->landed = identity;
            } catch (const std::exception&) {
                error_ = ENOMEM;
            }
        } else {
            error_ = errno ? errno : EIO;
        }
        if (!landed) failWriting();
    };
    return steps;
}

void ProvisionalReceipt::record(std::size_t index, const MoveOutcome& outcome, Date now) {
    try {
        // A temporary its move couldn't clean up, or a copy that landed and couldn't be taken away
        // again, stays recorded until recovery removes it.
        if (outcome.status != MoveOutcome::Status::moved && lastIntent_ && lastIntent_->index == index) {
            const auto copy = ops::temporaries(lastIntent_->from, lastIntent_->to, lastIntent_->token).copy;
            if (!platform::lookAt(copy).absent()) leftovers_.push_back({copy, std::nullopt});
            if (lastIntent_->landed) leftovers_.push_back({lastIntent_->to, lastIntent_->landed});
        }
        if (fd_ < 0 && !outcome.trashedPath) return;
        if (open(headerLine_, name_)) writeLine(index, now, "outcome", [&](std::string& out) { appendJson(out, outcome); });
    } catch (const std::exception&) {
        // The intent line already on disk lets recovery find where the item is.
    }
}

void ProvisionalReceipt::workFolder(std::size_t index, const fs::path& folder,
                                    const std::optional<platform::ItemIdentity>& identity, Date now) {
    bool written = false;
    try {
        written = open(headerLine_, name_) && writeLine(index, now, "work", [&](std::string& out) {
                      JsonIO::ObjectText work(out);
                      if (identity) IdentityRecord::appendJson(work.key("identity"), *identity);
                      work.string("path", folder.string());
                      work.close();
                  });
    } catch (const std::exception&) {
        error_ = ENOMEM;
    }
    if (!written) failWriting();
}

std::optional<std::string> ProvisionalReceipt::finish(const RunReceipt& receipt) {
    fs::path saved;
    try {
        // Without a journal there is nothing to fall back on: the receipt is flushed right away.
        saved = log_.save(receipt, fd_ < 0);
    } catch (const std::exception& error) {
        std::string sentence = std::string("The run's receipt couldn't be saved: ") + error.what();
        if (fd_ >= 0) sentence += " Its journal keeps the record until it can be.";
        return sentence;
    }
    if (fd_ < 0) return std::nullopt;
    const bool keep = leftoverLies();
    stopPriming();  // the mapping goes to the flushing thread
    const int journalFd = std::exchange(fd_, -1);
    char* const map = std::exchange(map_, nullptr);
    const std::size_t mapped = std::exchange(mapped_, 0);
    const bool started = BackgroundWork::start([saved, journal = file_, journalFd, map, mapped, used = used_, keep] {
        makeDurable(saved, journal, journalFd, map, mapped, used, keep);
    });
    // No thread to be had: flushed here instead.
    if (!started) makeDurable(saved, file_, journalFd, map, mapped, used_, keep);
    return std::nullopt;
}

void ProvisionalReceipt::awaitDurable() { BackgroundWork::awaitAll(); }

void ProvisionalReceipt::close() {
    if (fd_ < 0) return;
    // A temporary left behind keeps the journal for the next recovery.
    if (leftoverLies()) {
        unmap();
    } else {
        stopPriming();
        ::unlink(file_.c_str());
        if (map_) ::munmap(map_, mapped_);
        map_ = nullptr;
        mapped_ = 0;
    }
    ::close(fd_);
    fd_ = -1;
}

}  // namespace tesset
