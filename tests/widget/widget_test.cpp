/*
 * Follows the free-space widget from figures to screen: what the view shows for a pair of figures,
 * how the provider reads the volume, how byte counts become text, and which widgets each system
 * version is offered. These tests inject their figures and a fixed time, so they don't depend on
 * the machine's free space. The last test runs the built program and compares its output with
 * statvfs, so it needs that binary and a readable root volume.
 */
#include "core/foundation/byte_format.h"
#include "core/foundation/process_runner.h"
#include "test_build_paths.h"
#include "widget/mivane_widgets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/statvfs.h>

using namespace tesset;
namespace fs = std::filesystem;
using Element = FreeSpaceView::Element;
using Font = FreeSpaceView::Font;

namespace {
// A fixed moment, so entries and timelines can be compared exactly.
const WidgetDate now = WidgetDate(std::chrono::seconds(1'765'000'000));
const Element caption{Element::Kind::text, "Free space", Font::caption, true, 1.0, 0, 0};
const Element unknown{Element::Kind::text, "Unknown", Font::title3, false, 1.0, 0, 0};
}  // namespace

TEST(FreeSpaceViewTest, FigureBarAndTotalOrUnknown) {
    // Builds the four elements expected when both figures are usable. The bar carries the raw
    // numbers, while the texts carry the rounded ones.
    auto figures = [](std::string figure, double available, double total, std::string of) {
        return std::vector<Element>{caption,
                                    {Element::Kind::text, figure, Font::title2SemiboldMonospacedDigits, false, 0.6, 0, 0},
                                    {Element::Kind::bar, "", Font::caption, false, 1.0, available, total},
                                    {Element::Kind::text, of, Font::caption2, true, 1.0, 0, 0}};
    };
    struct Case {
        std::optional<int64_t> available, total;
        std::vector<Element> body;
    };
    // Nothing free on a real disk is still a figure, "Zero KB". A missing figure, or a total of
    // zero or less, gives "Unknown" without a bar, so the bar never gets a total it can't be
    // divided by. The third case rounds up: 999,999,999,999 bytes read as 1 TB.
    const std::vector<Case> cases{
        {120'000'000'000, 500'000'000'000, figures("120 GB", 120e9, 500e9, "of 500 GB")},
        {0, 500'000'000'000, figures("Zero KB", 0, 500e9, "of 500 GB")},
        {1'234'567, 999'999'999'999, figures("1.2 MB", 1'234'567, 999'999'999'999, "of 1 TB")},
        {120'000'000'000, std::nullopt, {caption, unknown}},
        {std::nullopt, 500'000'000'000, {caption, unknown}},
        {120'000'000'000, 0, {caption, unknown}},
        {120'000'000'000, -1, {caption, unknown}},
        {std::nullopt, std::nullopt, {caption, unknown}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((FreeSpaceView{{now, c.available, c.total}}.body()), c.body)
            << c.available.value_or(-99) << " of " << c.total.value_or(-99);
    }
    // The reader passed in fails the test when called, which proves that the placeholder uses
    // fixed figures.
    const FreeSpaceView placeholder{FreeSpaceProvider([](const std::string&) {
                                        ADD_FAILURE() << "the placeholder reads no disk";
                                        return std::nullopt;
                                    }).placeholder(now)};
    // Element 2 is the bar, after the caption and the figure: 120 GB of 500 GB is 0.24.
    EXPECT_EQ(placeholder.body()[2].value / placeholder.body()[2].total, 0.24);
    EXPECT_EQ(placeholder.accessibilityLabel(), "Free space, 120 GB, of 500 GB");
}

TEST(FreeSpaceProviderTest, ReadsTheStartupVolumeAfreshEachTime) {
    std::vector<std::string> paths;
    std::optional<FreeSpaceProvider::Capacities> answer = FreeSpaceProvider::Capacities{7, 9};
    // The reader captures by reference, so changing the answer between calls shows whether the
    // provider asks again or keeps an old result.
    FreeSpaceProvider provider([&](const std::string& path) {
        paths.push_back(path);
        return answer;
    });
    EXPECT_EQ(provider.snapshot(now), (FreeSpaceEntry{now, 7, 9}));
    answer = FreeSpaceProvider::Capacities{std::nullopt, 9};
    // One missing figure doesn't discard the other. The timeline holds a single entry and asks for
    // the next one 1,800 seconds later, half an hour.
    EXPECT_EQ(provider.timeline(now), (FreeSpaceTimeline{{{now, std::nullopt, 9}}, now + std::chrono::seconds(1800)}));
    answer = std::nullopt;
    EXPECT_EQ(provider.snapshot(now), (FreeSpaceEntry{now, std::nullopt, std::nullopt}));
    // Three calls, three reads of the root path.
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/", "/"}));
    EXPECT_EQ(FreeSpaceProvider::readVolume("/no/such/volume"), std::nullopt);
}

TEST(WidgetBytesTest, TheEngineTextExceptForNothing) {
    EXPECT_EQ(WidgetBytes::string(0), "Zero KB");
    // The values sit on both sides of rounding steps, such as 1,499 and 1,500, and at the ends of
    // the range. INT64_MIN matters because it can't be negated within 64 bits.
    for (int64_t bytes : {int64_t{1}, int64_t{999}, int64_t{1000}, int64_t{1499}, int64_t{1500}, int64_t{2500},
                          int64_t{999'500}, int64_t{1'250'000}, int64_t{999'950'000}, int64_t{1'005'000'000},
                          int64_t{120'000'000'000}, int64_t{-4096}, INT64_MAX, INT64_MIN}) {
        EXPECT_EQ(WidgetBytes::string(bytes), ByteFormat::string(bytes)) << bytes;
    }
}

TEST(MivaneWidgetsTest, TheControlFromSystem26On) {
    const WidgetConfiguration freeSpace{TESSET_APP_ID_PREFIX ".free-space", "Free Space",
                                        "How much space is free on this Mac. Click to open Mivane.", {"systemSmall"}};
    const ControlConfiguration control{TESSET_APP_ID_PREFIX ".open", "Open Mivane", "leaf", "Open Mivane",
                                       "Opens Mivane."};
    using Offers = std::vector<MivaneWidgets::Offer>;
    EXPECT_EQ(MivaneWidgets().body({14, 6, 1}), Offers{freeSpace});
    EXPECT_EQ(MivaneWidgets().body({15, 0, 0}), Offers{freeSpace});
    // The highest version tried below 26 still gets no control, and 26.0.0 is the first tried that
    // does, so minor and patch numbers don't tip the choice.
    EXPECT_EQ(MivaneWidgets().body({25, 99, 99}), Offers{freeSpace});
    EXPECT_EQ(MivaneWidgets().body({26, 0, 0}), (Offers{freeSpace, control}));
    EXPECT_EQ(MivaneWidgets().body({27, 1, 0}), (Offers{freeSpace, control}));
    const OpenMivaneControlIntent intent;
    EXPECT_TRUE(OpenMivaneControlIntent::openAppWhenRun);
    EXPECT_EQ(intent.perform(), intent.perform());
}

TEST(WidgetProgramTest, PrintsWhatStatvfsSays) {
    ProcessResult result = ProcessRunner().run(fs::path(TESSET_BINARY_DIR) / "MivaneWidgets", {}, 60);
    ASSERT_TRUE(result.succeeded()) << result.errorOutput();
    struct statvfs stats {};
    ASSERT_EQ(::statvfs("/", &stats), 0);
    // statvfs counts blocks in units of f_frsize, so both figures need that factor. f_bavail
    // leaves out the blocks reserved for privileged users.
    const int64_t total = static_cast<int64_t>(stats.f_blocks * stats.f_frsize);
    const int64_t available = static_cast<int64_t>(stats.f_bavail * stats.f_frsize);

    std::istringstream lines(result.output());
    std::string line;
    std::vector<std::string> kinds;
    std::optional<int64_t> printedAvailable, printedTotal;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second, third, fourth, fifth, sixth;
        // Splits at blanks: an entry line has its labels at the third and fifth words and the
        // numbers right after them. Shorter lines leave the remaining words empty and match
        // nothing.
        words >> first >> second >> third >> fourth >> fifth >> sixth;
        if (first == "widget" || first == "control") kinds.push_back(second);
        if (first == "entry" && third == "available" && fifth == "total") {
            printedAvailable = std::stoll(fourth);
            printedTotal = std::stoll(sixth);
        }
    }
    // The colon belongs to the expected text because the line was split at blanks only.
    EXPECT_EQ(kinds, std::vector<std::string>{TESSET_APP_ID_PREFIX ".free-space:"});  // this system is no macOS 26
    EXPECT_EQ(printedTotal, total);
    ASSERT_TRUE(printedAvailable.has_value());
    // Other programs write while the test runs: the figures agree to within a twentieth of the disk.
    EXPECT_LE(std::llabs(*printedAvailable - available), total / 20) << result.output();
    EXPECT_NE(result.output().find("reload after "), std::string::npos);
}
