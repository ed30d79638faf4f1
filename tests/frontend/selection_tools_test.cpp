/*
 * Checks how selection gestures act on a list of shown ids, and which ready-made choices are built
 * from item sizes and dates. The first test uses plain sets and lists, handing the current
 * selection and anchor to each call and comparing what comes back. The second passes accessors for
 * id, size and date, and expects a choice only when it picks some of the items but not all.
 */
#include "core/frontend/selection_tools.h"

#include <gtest/gtest.h>

using namespace tesset;
using S = SelectionTools::Selection<std::string>;
using V = std::vector<std::string>;

TEST(SelectionToolsTest, GesturesChangeOnlyShownIds) {
    // z is selected but not shown, so the calls given this set must carry it through untouched.
    const S selected{"a", "z"};
    const V shown{"a", "b", "c"};
    EXPECT_EQ(SelectionTools::all(shown, selected), (S{"a", "b", "c", "z"}));
    EXPECT_EQ(SelectionTools::none(shown, selected), (S{"z"}));
    EXPECT_EQ(SelectionTools::invert(shown, selected), (S{"b", "c", "z"}));
    EXPECT_EQ(SelectionTools::invert(V{"b", "b"}, S{}), (S{"b"}));
    // q isn't shown, so it is dropped; a is shown but not asked for, so it loses its tick.
    EXPECT_EQ(SelectionTools::only(V{"b", "q"}, shown, selected), (S{"b", "z"}));
    EXPECT_EQ(SelectionTools::count(V{"a", "a", "b"}, S{"a"}), 2);
    EXPECT_EQ(SelectionTools::range(std::string("c"), std::string("a"), shown), shown);
    EXPECT_EQ(SelectionTools::range(std::string("c"), std::string("x"), shown), std::nullopt);
    EXPECT_EQ(SelectionTools::range(std::string("b"), std::string("b"), shown), V{"b"});

    auto ticked = SelectionTools::click(std::string("c"), true, true, std::optional<std::string>("a"), shown, S{});
    EXPECT_EQ(ticked.selection, (S{"a", "b", "c"}));
    EXPECT_EQ(ticked.anchor, "c");
    EXPECT_TRUE(SelectionTools::click(std::string("c"), false, true, std::optional<std::string>("a"), shown, S{"a", "b", "c", "z"})
                    .selection == (S{"z"}));
    // An anchor missing from the shown list gives no range, so only c is ticked.
    EXPECT_EQ(SelectionTools::click(std::string("c"), true, true, std::optional<std::string>("gone"), shown, S{}).selection, (S{"c"}));
    EXPECT_EQ(SelectionTools::click(std::string("c"), true, true, std::optional<std::string>(), shown, S{}).selection, (S{"c"}));
}

TEST(SelectionChoiceTest, OfferedOnlyWhenTheyPickSome) {
    struct Item {
        std::string id;
        int64_t bytes;
        std::optional<Date> date;
    };
    const Date now = IsoDate::fromUnix(1700000000);
    std::vector<Item> items{{"small", 500, now - std::chrono::seconds(30 * 86400)}, {"big", 2000000, std::nullopt}};
    // Above 0 picks both items, so it isn't offered; above 1,000,000 picks only the 2,000,000-byte
    // one.
    auto larger = SelectionChoice<std::string>::larger<Item>({0, 1000000}, items, [](const Item& i) { return i.id; },
                                                             [](const Item& i) { return i.bytes; });
    ASSERT_EQ(larger.size(), 1u);
    EXPECT_EQ(larger[0].title, "Larger than " + ByteFormat::string(1000000));
    EXPECT_EQ(larger[0].ids, V{"big"});
    // An age of exactly 30 days counts; 31 picks nothing, and big has no date to judge by.
    auto untouched = SelectionChoice<std::string>::untouched<Item>(
        {30, 31}, items, now, [](const Item& i) { return i.id; }, [](const Item& i) { return i.date; },
        [](int n) { return "Untouched for " + std::to_string(n) + " days"; });
    ASSERT_EQ(untouched.size(), 1u);
    EXPECT_EQ(untouched[0].title, "Untouched for 30 days");
    EXPECT_EQ(untouched[0].ids, V{"small"});
    EXPECT_TRUE((SelectionChoice<std::string>::larger<Item>({0}, {}, [](const Item& i) { return i.id; },
                                                            [](const Item& i) { return i.bytes; }))
                    .empty());
}
