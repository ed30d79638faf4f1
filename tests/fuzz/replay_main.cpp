// Replays what each fuzz harness has ever been given: its seed corpus, every input that ever crashed
// it (corpus/<parser>/crashes) and the inputs made by generatedInputs. Usage: test_fuzz [PARSER...];
// without a parser every harness runs. GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX split the inputs as
// they split a test program's tests.
#include "test_build_paths.h"
#include "tests/fuzz/generated_inputs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tesset::fuzz {
// The parser name is both the word matched on the command line and the name of the corpus folder.
// run has the shape of libFuzzer's entry point, so a harness can be called here with a pointer and
// a size.
struct Harness {
    std::string_view parser;
    int (*run)(const uint8_t*, size_t);
};
const std::vector<Harness>& harnesses();
}  // namespace tesset::fuzz

namespace fs = std::filesystem;
using tesset::fuzz::Harness;

namespace {

// An unset or empty variable gives the fallback; text without leading digits gives 0, because that
// is what strtol returns for it.
long environmentNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

fs::path corpusFolder(std::string_view parser) {
    return fs::path(TESSET_SOURCE_DIR) / "tests/fuzz/corpus" / parser;
}

// The corpus files of one harness, crashes included, in name order.
std::vector<fs::path> corpusFiles(std::string_view parser) {
    std::vector<fs::path> files;
    const fs::path folder = corpusFolder(parser);
    std::error_code ec;
    // A missing folder or a failed step sets ec and ends the walk without throwing. The caller
    // then sees the files found so far, or an empty list.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    // The file system gives no fixed order. Every shard is a process of its own and must number
    // the files alike.
    std::sort(files.begin(), files.end());
    return files;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const Harness*> chosen;
    for (const auto& harness : tesset::fuzz::harnesses()) {
        bool asked = argc == 1;
        for (int i = 1; i < argc; ++i) asked = asked || harness.parser == argv[i];
        if (asked) chosen.push_back(&harness);
    }
    // Two names of which one is unknown choose one harness for two arguments, so the run stops
    // here instead of quietly testing less.
    if (chosen.empty() || chosen.size() < static_cast<size_t>(argc - 1)) {
        std::fprintf(stderr, "test_fuzz: no harness of that name; usage: test_fuzz [PARSER...]\n");
        return 2;
    }
    // At least 1, since the shard choice below divides by it.
    const long shards = std::max(1L, environmentNumber("GTEST_TOTAL_SHARDS", 1));
    const long shard = environmentNumber("GTEST_SHARD_INDEX", 0);
    // The count runs on across harnesses, so small corpora are spread over the shards too.
    long index = 0;
    int failures = 0;
    for (const Harness* harness : chosen) {
        const auto files = corpusFiles(harness->parser);
        // Checked before the inputs are split, so an empty corpus fails in every shard, while the
        // generated inputs still run.
        if (files.empty()) {
            std::printf("FAILED %.*s: no seed corpus\n", static_cast<int>(harness->parser.size()),
                        harness->parser.data());
            ++failures;
        }
        auto feed = [&](const std::string& name, const std::string& bytes) {
            // Skipped inputs are counted as well: with 3 shards, shard 1 takes inputs 1, 4, 7 and
            // so on.
            if (index++ % shards != shard) return;
            std::printf("%.*s: %s\n", static_cast<int>(harness->parser.size()), harness->parser.data(), name.c_str());
            // A crash in the harness ends the process with its buffers unwritten; flushing first
            // leaves the input's name as the last line.
            std::fflush(stdout);
            harness->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        };
        for (const auto& file : files) 
            feed(fs::relative(file, corpusFolder(harness->parser)).string(), contents(file));
        for (const auto& input : tesset::fuzz::generatedInputs(harness->parser)) feed(input.name, input.bytes);
    }
    return failures == 0 ? 0 : 1;
}
