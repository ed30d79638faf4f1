#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Root-side file steps shared by the helper's stores: nothing is written in place, nothing replaced.
namespace tesset::HeldFiles {

// Creates the folder and its missing parents, each new one with mode 0755 whatever the umask; an
// existing folder keeps its mode. Absent on success, else a sentence.
std::optional<std::string> makeFolders(const std::string& folder);

enum class NewFile { written, nameTaken, failed };
struct Owner {
    uid_t uid;
    gid_t gid;
};
// Creates `path` exclusively without following a final link, gives it `owner` when there is one
// (its failure ignored), sets `mode` on the descriptor, writes the bytes and syncs them. A file this
// call created is removed again when a later step fails. `problem` receives the system's message.
NewFile writeNew(const std::string& path, std::string_view bytes, mode_t mode, std::string& problem,
                 std::optional<Owner> owner = std::nullopt);

// Eight lower-case hexadecimal digits from a fresh random UUID.
std::string randomDigits();

// The system's message for an error number.
std::string systemMessage(int error);

}  // namespace tesset::HeldFiles
