#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// One APFS container with its volumes, as the disk utility lists them.
struct APFSContainer {
    struct Volume {
        std::string name;
        std::vector<std::string> roles;  // "System", "Data", "VM" …
        int64_t used = 0;
        std::string device;  // BSD name without "/dev/", such as disk3s5
        bool operator==(const Volume&) const = default;
    };

    std::string reference;
    int64_t size = 0;
    int64_t free = 0;
    std::vector<Volume> volumes;

    // The containers of the tool's property-list output (XML or binary); empty when it isn't one of
    // the expected shape. Entries without their device text are left out; missing numbers count 0; a
    // container with a negative figure (its own or a volume's) is left out.
    static std::vector<APFSContainer> parse(std::string_view bytes);

    bool operator==(const APFSContainer&) const = default;
};

}  // namespace tesset
