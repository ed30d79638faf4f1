#include "core/helperlink/cron_tab_store.h"

#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/foundation/text.h"
#include "core/foundation/uuid.h"
#include "core/helperlink/cron_removal.h"
#include "core/helperlink/cron_tab.h"
#include "core/helperlink/held_files.h"
#include "core/helperlink/helper_cron_table.h"
#include "core/helperlink/helper_policy.h"
#include "platform/bounded_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace tesset {

std::optional<CronTabStore::Plain> CronTabStore::readPlain(const std::string& path, size_t limit) {
    // One byte more than is kept tells a cut file from one of exactly the limit.
    auto head = platform::BoundedFile::readHead(path, limit + 1, platform::BoundedFile::Links::refuseFinal);
    if (!head) return std::nullopt;
    Plain plain{std::move(head->bytes), std::nullopt, false};
    if (plain.bytes.size() > limit) {
        plain.bytes.resize(limit);
        plain.cut = true;
    }
    if (head->error != 0) plain.failure = HeldFiles::systemMessage(head->error);
    return plain;
}

std::optional<std::string> CronTabStore::readHeld(const std::string& path) {
    auto stored = readPlain(path, heldReadLimit);
    if (!stored || stored->failure || stored->cut) return std::nullopt;
    return std::move(stored->bytes);
}

CronTabStore::Problem CronTabStore::Problem::of(Kind kind) {
    switch (kind) {
        case Kind::notAUser: return Problem(kind, "That isn't a user's crontab.");
        case Kind::notALine: return Problem(kind, "Only a line that runs something can be turned off.");
        case Kind::noCrontab: return Problem(kind, "That user has no crontab.");
        case Kind::gone: return Problem(kind, "That line isn't in the crontab any more.");
        case Kind::notHeld: return Problem(kind, "It isn't in the helper's holding folder.");
        case Kind::failed: break;
    }
    return Problem(Kind::failed, "No answer.");
}

void to_json(nlohmann::json& json, const CronTabStore::Held& held) {
    using Kind = CronRemoval::Place::Kind;
    json = {{"user", held.user}, {"line", held.line}};
    if (held.place.kind == Kind::after) json["place"] = held.place.after;
    if (held.place.kind == Kind::start) json["place"] = nullptr;
    if (held.place.kind == Kind::after && held.place.before > 0) json["placeBefore"] = held.place.before;
    if (held.place.unterminated) json["unterminated"] = true;
    if (held.kept.bytes != held.line) json["bytes"] = held.kept.bytes;
    if (held.kept.ending) json["ending"] = *held.kept.ending;
    if (held.kept.count != 1) json["count"] = held.kept.count;
}

void from_json(const nlohmann::json& json, CronTabStore::Held& held) {
    using Kind = CronRemoval::Place::Kind;
    held.user = json.at("user").get<std::string>();
    held.line = json.at("line").get<std::string>();
    held.place = {};
    if (auto found = json.find("place"); found != json.end()) {
        held.place = found->is_null() ? CronRemoval::Place{Kind::start, "", 0, false}
                                      : CronRemoval::Place{Kind::after, found->get<std::string>(), 0, false};
    }
    if (auto found = json.find("placeBefore"); found != json.end() && held.place.kind == Kind::after) {
        held.place.before = static_cast<size_t>(std::max<int64_t>(found->get<int64_t>(), 0));
    }
    if (auto found = json.find("unterminated"); found != json.end()) held.place.unterminated = found->get<bool>();
    // Records from before the line's own bytes were kept: the trimmed line, ending like its neighbour.
    held.kept = {held.line, std::nullopt, 1};
    if (auto found = json.find("bytes"); found != json.end()) held.kept.bytes = found->get<std::string>();
    if (auto found = json.find("ending"); found != json.end()) held.kept.ending = found->get<std::string>();
    if (auto found = json.find("count"); found != json.end()) {
        held.kept.count = static_cast<size_t>(std::max<int64_t>(found->get<int64_t>(), 1));
    }
}

namespace {

using Kind = CronTabStore::Problem::Kind;

// One lock per crontab path, so a turn-off and a put-back never lose each other's line.
std::unique_lock<std::mutex> lockCrontab(const std::string& path) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::mutex* lock;
    {
        std::lock_guard held(guard);
        auto& slot = locks[path];
        if (!slot) slot = std::make_unique<std::mutex>();
        lock = slot.get();
    }
    return std::unique_lock(*lock);
}

// Exactly one entry without a user column, on one line.
bool isOneLine(const std::string& line) {
    return line.find('\n') == std::string::npos && line.find('\r') == std::string::npos &&
           CronTab::entries(line, false).size() == 1;
}

// What a record keeps of the line is that line with blanks around it and one of the endings a line has.
bool keptIsTheLine(const CronRemoval::Kept& kept, const std::string& line) {
    static const std::set<std::string, std::less<>> endings{"\n", "\r\n", "", "\r"};
    return kept.bytes.find_first_of("\r\n") == std::string::npos && Text::trimmedBlanks(kept.bytes) == line &&
           (!kept.ending || endings.contains(*kept.ending)) && kept.count >= 1;
}

// How many lines reading as `line` are held off `user`'s crontab now: turned off one after another,
// each record counts the others, so they go back whatever the order. Absent when one of that user's
// records, or the folder, couldn't be read whole: the count would be a guess.
std::optional<size_t> heldLike(const std::string& holdingFolder, const std::string& user, const std::string& line) {
    size_t count = 0;
    std::error_code error;
    std::filesystem::directory_iterator it(holdingFolder, error), end;
    if (error) return error == std::errc::no_such_file_or_directory ? std::optional<size_t>(0) : std::nullopt;
    for (; it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!Text::startsWith(name, "cron-") || !Text::endsWith(name, "-" + user + ".json")) continue;
        const auto stored = CronTabStore::readHeld(it->path().string());
        if (!stored) {
            // Gone since it was listed (put back meanwhile) is no record; anything else can't be counted.
            if (FileSystem::hasEntry(it->path())) return std::nullopt;
            continue;
        }
        try {
            auto parsed = JsonIO::decode(*stored);
            if (!parsed) continue;
            const auto held = parsed->get<CronTabStore::Held>();
            count += held.user == user && held.line == line ? 1 : 0;
        } catch (const nlohmann::json::exception&) {
            // A held file that isn't a cron record isn't one of this line's.
        }
    }
    if (error) return std::nullopt;
    return count;
}

std::optional<struct stat> linkStatus(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

}  // namespace

std::string CronTabStore::turnOff(const std::string& user, const std::string& rawLine) const {
    if (!HelperCronTable::isUserName(user)) throw Problem::of(Kind::notAUser);
    const std::string line(Text::trimmedBlanks(rawLine));
    if (!isOneLine(line)) throw Problem::of(Kind::notALine);
    const std::string crontab = folder + "/" + user;
    auto lock = lockCrontab(crontab);
    auto info = linkStatus(crontab);
    if (!info) throw Problem::of(Kind::noCrontab);
    if (!S_ISREG(info->st_mode)) throw Problem::of(Kind::notAUser);
    auto plain = readPlain(crontab);
    if (!plain) throw Problem::of(Kind::notAUser);
    if (plain->failure) throw Problem::failed(*plain->failure);
    if (plain->bytes.size() >= readLimit) throw Problem::failed(tooBig);
    auto without = CronRemoval::removal(line, plain->bytes);
    if (!without) {
        // The caller saw the crontab repaired to UTF-8: a line that matches only that reading holds
        // bytes that could never be put back as they were.
        if (CronRemoval::removal(line, Text::repairUTF8(plain->bytes))) throw Problem::failed(notText);
        throw Problem::of(Kind::gone);
    }

    // The record is JSON text: a line whose bytes aren't UTF-8 couldn't go back as it was.
    if (!Text::isValidUTF8(without->kept.bytes)) throw Problem::failed(notText);
    const auto alreadyHeld = heldLike(holdingFolder, user, line);
    if (!alreadyHeld) throw Problem::failed(heldUnread);
    without->kept.count += *alreadyHeld;

    if (auto failure = HeldFiles::makeFolders(holdingFolder)) throw Problem::failed(*failure);
    const std::string record = JsonIO::encode(nlohmann::json(Held{user, line, without->place, without->kept}));
    // A record that couldn't be read back whole would hold the only copy of the line.
    if (record.size() > heldReadLimit) throw Problem::failed(tooBig);
    std::string held, why;
    for (int attempt = 0;; ++attempt) {
        held = holdingFolder + "/cron-" + HeldFiles::randomDigits() + "-" + user + ".json";
        auto written = HeldFiles::writeNew(held, record, 0600, why);
        if (written == HeldFiles::NewFile::written) break;
        // A name already taken is someone else's file: never removed, new digits instead.
        if (written == HeldFiles::NewFile::failed || attempt >= 8) throw Problem::failed(why);
    }
    if (readHeld(held) != record) {
        ::unlink(held.c_str());
        throw Problem::failed(keptUnread);
    }
    try {
        replace(crontab, without->text, *info);
    } catch (...) {
        ::unlink(held.c_str());
        throw;
    }
    return held;
}

CronTabStore::Held CronTabStore::putBack(const std::string& heldPath) const {
    const std::string name = heldPath.substr(heldPath.rfind('/') + 1);
    if (!HelperPolicy::isWrittenOutInFull(heldPath) || HelperPolicy::folderOf(heldPath) != holdingFolder ||
        !Text::startsWith(name, "cron-") || HelperPolicy::extensionOf(heldPath) != "json") {
        throw Problem::of(Kind::notHeld);
    }
    auto stored = readPlain(heldPath, heldReadLimit);
    if (!stored) throw Problem::of(Kind::notHeld);
    // A record read in part is never taken for the line: it is left for a read that gets it whole.
    if (stored->failure) throw Problem::failed(keptUnread + std::string(" (") + *stored->failure + ")");
    if (stored->cut) throw Problem::failed(keptUnread);
    Held held;
    try {
        auto parsed = JsonIO::decode(stored->bytes);
        if (!parsed) throw Problem::of(Kind::notHeld);
        held = parsed->get<Held>();
    } catch (const nlohmann::json::exception&) {
        throw Problem::of(Kind::notHeld);
    }
    if (!HelperCronTable::isUserName(held.user)) throw Problem::of(Kind::notAUser);
    if (!isOneLine(held.line)) throw Problem::of(Kind::notALine);
    if (!keptIsTheLine(held.kept, held.line)) throw Problem::of(Kind::notHeld);

    const std::string crontab = folder + "/" + held.user;
    auto lock = lockCrontab(crontab);
    auto info = linkStatus(crontab);
    if (!info) {
        std::string why;
        const std::string text = CronRemoval::puttingBack(held.line, held.kept, "", held.place).value_or("");
        if (HeldFiles::writeNew(crontab, text, 0600, why) != HeldFiles::NewFile::written) {
            throw Problem::failed(why);
        }
    } else {
        if (!S_ISREG(info->st_mode)) throw Problem::of(Kind::notAUser);
        auto plain = readPlain(crontab);
        if (!plain) throw Problem::of(Kind::notAUser);
        // Never rewrite from a failed or cut read: the rewrite would drop the crontab's other lines.
        if (plain->failure) throw Problem::failed(*plain->failure);
        if (plain->bytes.size() >= readLimit) throw Problem::failed(tooBig);
        // A table that already holds as many such lines as it did has it back already.
        if (auto text = CronRemoval::puttingBack(held.line, held.kept, plain->bytes, held.place)) {
            replace(crontab, *text, *info);
        }
    }
    if (::unlink(heldPath.c_str()) != 0) throw Problem::failed(HeldFiles::systemMessage(errno));
    return held;
}

void CronTabStore::replace(const std::string& path, const std::string& text, const struct stat& info) const {
    const std::string temporary = folder + "/.mivane-" + Uuid::random();
    std::optional<HeldFiles::Owner> owner;
    if (::getuid() == 0) owner = HeldFiles::Owner{info.st_uid, info.st_gid};
    std::string why;
    if (HeldFiles::writeNew(temporary, text, info.st_mode & 0777, why, owner) != HeldFiles::NewFile::written) {
        throw Problem::failed(why);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        throw Problem::failed(HeldFiles::systemMessage(renameError));
    }
    ::utimes(folder.c_str(), nullptr);
}

}  // namespace tesset
