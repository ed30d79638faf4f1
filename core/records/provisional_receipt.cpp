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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tesset {

namespace fs = std::filesystem;
namespace ops = platform::FileOperations;
using nlohmann::json;

namespace {

// Flushes the receipt and its folder, then removes the journal; a journal whose receipt couldn't be
// flushed stays, and the next recovery flushes the receipt before it removes the journal. So does
// one that still names a temporary to remove.
void makeDurable(const fs::path& receipt, const fs::path& journal, int journalFd, bool keepJournal) noexcept {
    if (JsonIO::syncToDisk(receipt) && !keepJournal) ::unlink(journal.c_str());
    ::close(journalFd);
}

// A normal exit waits for the flushes under way.
struct AwaitAtExit {
    ~AwaitAtExit() { ProvisionalReceipt::awaitDurable(); }
} awaitAtExit;

}  // namespace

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
      used_(std::exchange(other.used_, 0)),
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
    if (fd_ >= 0) ::close(fd_);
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

// Each line goes out in one write call: once it returns the line is in the page cache, where it
// outlives a kill of this process. A shared mapping would spare the call, but the first store to
// each fresh page of one costs more than the call on virtual machines, and a store into room the
// disk can't fill kills the process.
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
    const int journalFd = std::exchange(fd_, -1);
    const bool started = BackgroundWork::start(
        [saved, journal = file_, journalFd, keep] { makeDurable(saved, journal, journalFd, keep); });
    // No thread to be had: flushed here instead.
    if (!started) makeDurable(saved, file_, journalFd, keep);
    return std::nullopt;
}

void ProvisionalReceipt::awaitDurable() { BackgroundWork::awaitAll(); }

void ProvisionalReceipt::close() {
    if (fd_ < 0) return;
    // A temporary left behind keeps the journal for the next recovery.
    if (!leftoverLies()) ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace tesset
