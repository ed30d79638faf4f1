/*
 * Wraps a fragment into a full XML property list and converts such a list to the binary form with
 * libplist, so tests can write their input as readable text.
 */
#include "tests/support/property_list_fixture.h"

#include <plist/plist.h>

#include <cstdlib>

namespace tesset::testing {

std::string xmlPropertyList(std::string_view body) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
)") + std::string(body) + "\n</plist>\n";
}

std::string binaryPropertyList(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    if (!root) return "";
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length is passed along because binary data may contain zero bytes, which would cut a
    // plain C string short.
    std::string out = bytes ? std::string(bytes, length) : std::string();
    std::free(bytes);
    plist_free(root);
    return out;
}

}  // namespace tesset::testing
