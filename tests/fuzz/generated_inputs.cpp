#include "tests/fuzz/generated_inputs.h"

#include <cstdint>

namespace tesset::fuzz {
namespace {

std::string repeated(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Lines and words far longer than any tool writes, and a great many empty lines.
void addLongText(std::vector<GeneratedInput>& out) {
    out.push_back({"one 4 MiB line", std::string(4u << 20, 'x')});
    out.push_back({"a million line feeds", std::string(1u << 20, '\n')});
    out.push_back({"a million words", repeated("ab ", 1u << 20)});
}

bool readsJson(std::string_view parser) {
    for (std::string_view reader : {"json", "records", "stores", "update_feed", "extension_manifest", "docker", "helper_wire"})
        if (parser == reader) return true;
    return false;
}

// JSON nested far deeper than any record: arrays, and objects inside a key each. The 20 MB one only
// where the decoder and the stores' files meet it; elsewhere it would add time, not cases.
void addDeepJson(std::string_view parser, std::vector<GeneratedInput>& out) {
    constexpr size_t depth = 200'000;
    out.push_back({"JSON arrays 200,000 deep", repeated("[", depth) + repeated("]", depth)});
    out.push_back({"JSON objects 200,000 deep", repeated(R"({"a":)", depth) + "1" + repeated("}", depth)});
    if (parser == "json" || parser == "stores") out.push_back({"20 MB of [ never closed", std::string(20u << 20, '[')});
}

// A binary property list whose object table is a chain of one-element arrays, each holding the next.
std::string chainedBinaryPropertyList(uint32_t arrays) {
    std::string out = "bplist00";
    std::string offsets;
    auto bigEndian = [](std::string& to, uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) to += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    for (uint32_t i = 0; i < arrays; ++i) {
        bigEndian(offsets, out.size(), 4);
        if (i + 1 < arrays) {
            out += '\xA1';
            bigEndian(out, i + 1, 4);
        } else {
            out += '\xA0';
        }
    }
    const uint64_t tableAt = out.size();
    out += offsets;
    out += std::string(6, '\0');
    out += '\x04';  // offset size
    out += '\x04';  // object reference size
    bigEndian(out, arrays, 8);
    bigEndian(out, 0, 8);  // the top object
    bigEndian(out, tableAt, 8);
    return out;
}

void addDeepPropertyLists(std::vector<GeneratedInput>& out) {
    constexpr size_t depth = 200'000;
    out.push_back({"XML property list with arrays 200,000 deep",
                   R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + repeated("<array>", depth) +
                       repeated("</array>", depth) + "</plist>"});
    out.push_back({"binary property list chaining 100,000 arrays", chainedBinaryPropertyList(100'000)});
    // A single quote is a plain character to libplist: the tags after it nest all the same.
    out.push_back({"XML property list 200,000 deep after a single quote",
                   R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array a='>)" +
                       repeated("<array>", depth) + "'>" + repeated("</array>", depth) + "</plist>"});
}

// Questions far past the length anyone types: one long number, and a long run of words.
void addLongQuestions(std::vector<GeneratedInput>& out) {
    out.push_back({"a 100,000-digit word", std::string(100'000, '7')});
    out.push_back({"5,000,000 characters of words", repeated("old big files ", 5'000'000 / 14)});
}

}  // namespace

std::vector<GeneratedInput> generatedInputs(std::string_view parser) {
    std::vector<GeneratedInput> out;
    addLongText(out);
    if (readsJson(parser)) addDeepJson(parser, out);
    if (parser == "property_list" || parser == "diskutil" || parser == "tmutil") addDeepPropertyLists(out);
    if (parser == "question") addLongQuestions(out);
    return out;
}

}  // namespace tesset::fuzz
