#include "core/records/action_log.h"

#include "core/foundation/error.h"
#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/foundation/paths.h"
#include "core/foundation/state_file.h"
#include "core/records/provisional_receipt.h"
#include "platform/bounded_file.h"
#include "platform/user_home.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace tesset {

namespace {
constexpr const char* logName = "actions.jsonl";
constexpr const char* receiptsName = "receipts";

// The text of a log batch or a receipt is built in one buffer per thread, kept between calls up to
// a bound: on some machines the fresh memory of a new buffer costs more than encoding into it.
class ScratchText {
public:
    ScratchText() : text(kept()) { text.clear(); }
    ~ScratchText() {
        if (text.capacity() > 2 * 1024 * 1024) std::string().swap(text);
    }
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;
    std::string& text;

private:
    static std::string& kept() {
        thread_local std::string buffer;
        return buffer;
    }
};

// A receipt id becomes a file name inside the receipts folder, and must stay one.
bool isFileName(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}
}  // namespace

std::filesystem::path ActionLog::defaultDirectory() {
    return platform::userHome() / "Library" / "Application Support" / "Tesset";
}

std::filesystem::path ActionLog::save(const RunReceipt& receipt) const { return save(receipt, true); }

std::filesystem::path ActionLog::save(const RunReceipt& receipt, bool syncToDisk) const {
    if (!isFileName(receipt.id)) throw Error("Couldn't save the run's receipt: its id isn't a usable file name.");
    const auto folder = directory / receiptsName;
    JsonIO::createFolder(folder);
    const auto file = folder / (receipt.id + ".json");
    ScratchText scratch;
    appendJson(scratch.text, receipt);
    JsonIO::writeAtomically(file, scratch.text, syncToDisk);
    return file;
}

void ActionLog::append(const std::vector<LogEntry>& entries) const { append(entries, false); }

void ActionLog::append(const std::vector<LogEntry>& entries, bool syncToDisk) const {
    append(entries.size(), [&](std::size_t index) -> const LogEntry& { return entries[index]; }, syncToDisk);
}

void ActionLog::append(std::size_t count, const std::function<const LogEntry&(std::size_t)>& entryAt,
                       bool syncToDisk) const {
    if (count == 0) return;
    ScratchText scratch;
    std::string& buffer = scratch.text;
    // Room for lines of ordinary length up front: growing a long batch step by step costs more
    // than encoding it.
    buffer.reserve(count * 384);
    for (std::size_t index = 0; index < count; ++index) {
        appendJson(buffer, entryAt(index));
        buffer.push_back('\n');
    }
    JsonIO::createFolder(directory);
    // One write for the whole batch: with O_APPEND the kernel places it at the end as a unit.
    JsonIO::appendToFile(directory / logName, buffer, syncToDisk);
}

std::vector<RunReceipt> ActionLog::receipts() const {
    std::optional<std::string> problem;
    return receipts(problem);
}

std::vector<RunReceipt> ActionLog::receipts(std::optional<std::string>& problem) const {
    const auto folder = directory / receiptsName;
    std::vector<RunReceipt> out;
    auto describe = [](const std::filesystem::path& path, int error) {
        return "\"" + path.string() + "\": " + std::strerror(error);
    };
    int listing = 0;
    const auto names = FileSystem::childNames(folder, listing);
    if (listing != 0 && listing != ENOENT && !problem) problem = describe(folder, listing);
    for (const auto& name : names) {
        if (Paths::extension(name) != "json") continue;
        auto read = StateFile::read(folder / name, platform::BoundedFile::defaultLimit);
        if (read.kind == StateFile::Read::Kind::failed && !problem) problem = describe(folder / name, read.error);
        if (read.kind != StateFile::Read::Kind::read) continue;
        auto parsed = JsonIO::decode(read.bytes);
        if (!parsed) continue;
        try {
            out.push_back(parsed->get<RunReceipt>());
        } catch (const std::exception&) {
            // An undecodable receipt is passed over; the others still count.
        }
    }
    // A run still going, or killed, is read from its journal.
    std::set<std::string> finished;
    for (const auto& receipt : out) finished.insert(receipt.id);
    for (auto& receipt : ProvisionalReceipt::unfinished(folder, finished)) out.push_back(std::move(receipt));
    std::stable_sort(out.begin(), out.end(),
                     [](const RunReceipt& a, const RunReceipt& b) { return a.startedAt > b.startedAt; });
    return out;
}

void ActionLog::settleRunsAfter(Date now) const {
    try {
        for (auto receipt : receipts()) {
            if (receipt.startedAt <= now && receipt.finishedAt <= now) continue;
            // A run still going, or killed, has no receipt file yet: its journal stays as it is.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(directory / receiptsName / (receipt.id + ".json"), ec)) continue;
            receipt.startedAt = std::min(receipt.startedAt, now);
            receipt.finishedAt = std::min(receipt.finishedAt, now);
            save(receipt);
        }
    } catch (const std::exception&) {
        // Left as it was: the next check settles it.
    }
}

std::vector<LogEntry> ActionLog::entries() const {
    std::size_t passedOver = 0;
    return entries(passedOver);
}

std::vector<LogEntry> ActionLog::entries(std::size_t& passedOver) const {
    std::vector<LogEntry> out;
    passedOver = JsonIO::forEachJsonLine(directory / logName, [&](nlohmann::json&& line) {
        try {
            out.push_back(line.get<LogEntry>());
            return true;
        } catch (const std::exception&) {
            // A half-written or unknown line is passed over.
            return false;
        }
    });
    return out;
}

}  // namespace tesset
