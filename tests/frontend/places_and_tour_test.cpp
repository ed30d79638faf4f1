/*
 * Checks the mapping between places and pages, and the guided tour's stops, highlighted area and
 * card position. Stops are picked by the targets present, an area encloses the rectangles of a
 * stop's targets, and the card is placed next to a rectangle within the window's bounds.
 */
#include "core/frontend/app_place.h"
#include "core/frontend/guided_tour.h"

#include <gtest/gtest.h>

using namespace tesset;

TEST(AppPlacesTest, PlacesPagesAndParsing) {
    EXPECT_EQ(allAppPlaces().size(), 5u);
    EXPECT_EQ(appPlaceTabs().size(), 4u);
    EXPECT_EQ(parseAppPage("oldFiles"), AppPage::oldFiles);
    for (const char* bad : {"oldfiles", "Old files", ""}) EXPECT_EQ(parseAppPage(bad), std::nullopt) << bad;
    EXPECT_EQ(place(AppPage::apps), AppPlace::apps);
    EXPECT_EQ(pages(AppPlace::apps, false), std::vector<AppPage>{AppPage::apps});
    EXPECT_EQ(pages(AppPlace::safety, false), (std::vector<AppPage>{AppPage::backup, AppPage::malware, AppPage::protection}));
    EXPECT_EQ(pages(AppPlace::safety, true).back(), AppPage::work);
    // Both directions must agree: a place's pages are those whose place() is that place, in the
    // order of allAppPages().
    for (auto p : allAppPlaces()) {
        std::vector<AppPage> expected;
        for (auto page : allAppPages()) {
            if (place(page) == p) expected.push_back(page);
        }
        EXPECT_EQ(pages(p, true), expected);
        EXPECT_EQ(parseAppPlace(toString(p)), p);
    }
    EXPECT_EQ(title(AppPlace::space), "Free up space");
    EXPECT_EQ(title(AppPage::history), "What moved");
}

TEST(GuidedTourTest, StopsAndAreas) {
    EXPECT_EQ(TourPlan::all().size(), 9u);
    auto only = TourPlan::stops({TourTarget::help});
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].id, "tools");
    EXPECT_TRUE(TourPlan::stops({}).empty());
    std::set<TourTarget> every(allTourTargets().begin(), allTourTargets().end());
    EXPECT_EQ(TourPlan::stops(every), TourPlan::all());
    EXPECT_EQ(TourPlan::all()[0].text, "Free up space, Apps, Safety and History. \xE2\x8C\x98" "1 to \xE2\x8C\x98" "4 switch between them.");
    const auto& tools = TourPlan::all().back();
    // help spans 10 to 30 both ways and scan spans x 100 to 110, y 5 to 15, so the area is x 10 to
    // 110, y 5 to 30. settings has no width and is left out; counting it would pull the corner to
    // 0, 0.
    EXPECT_EQ(TourPlan::area(tools, {{TourTarget::help, Rect{{10, 10}, {20, 20}}}, {TourTarget::scan, Rect{{100, 5}, {10, 10}}},
                                     {TourTarget::settings, Rect{{0, 0}, {0, 50}}}}),
              (Rect{{10, 5}, {100, 25}}));
    EXPECT_EQ(TourPlan::area(tools, {{TourTarget::help, Rect::null()}, {TourTarget::scan, Rect{{1, 1}, {5, -1}}}}), std::nullopt);
    EXPECT_EQ(parseTourTarget("tools"), std::nullopt);
}

TEST(GuidedTourTest, CardPlacement) {
    using TourLayout::Side;
    const Size bounds{1000, 800}, card{320, 140};
    // The target's centre is at x 200, so the 320-wide card starts at 200 - 160 = 40. Its top is
    // 100 + 40 + 12 = 152, and the pointer sits 200 - 40 = 160 into the card.
    EXPECT_EQ(TourLayout::place(card, Rect{{100, 100}, {200, 40}}, bounds, 12, 16),
              (TourLayout::Placement{{40, 152}, Side::below, 160}));
    // Below, the card would run from 752 to 892, past the bound of 800, so it goes above: 700 - 12
    // - 140 = 548.
    auto moved = TourLayout::place(card, Rect{{100, 700}, {200, 40}}, bounds, 12, 16);
    EXPECT_EQ(moved.side, Side::above);
    EXPECT_EQ(moved.origin, (Point{40, 548}));
    auto tall = TourLayout::place(card, Rect{{900, 0}, {100, 800}}, bounds, 12, 16);
    EXPECT_EQ(tall.side, Side::leading);
    EXPECT_EQ(tall.origin, (Point{900 - 12 - 320, 330}));
    auto whole = TourLayout::place(card, Rect{{0, 0}, {1000, 800}}, bounds, 12, 16);
    EXPECT_EQ(whole.side, Side::above);
    EXPECT_EQ(whole.origin.y, 800 - 16 - 140);
    auto wide = TourLayout::place(Size{990, 100}, Rect{{0, 0}, {10, 10}}, bounds, 12, 16);
    EXPECT_EQ(wide.origin.x, 16);
    // The card stops at 1000 - 16 - 320 = 664, which would put the pointer at 995 - 664 = 331; it
    // is kept 22 from the card's ends, so 298. In the last case 1 - 16 = -15 becomes 22.
    auto edge = TourLayout::place(card, Rect{{990, 100}, {10, 10}}, bounds, 12, 16);
    EXPECT_EQ(edge.pointer, 320 - 22);
    EXPECT_EQ(TourLayout::place(card, Rect{{0, 100}, {2, 10}}, bounds, 12, 16).pointer, 22);
}
