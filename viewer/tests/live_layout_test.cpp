// The live window's geometry without widgets: the picture's place by zoom mode, the scroll
// figures of a layout, and scroll requests.
#include "shell/live_layout.h"

#include <gtest/gtest.h>

#include "shell/live_rates.h"

namespace korvel::halvex {
namespace {

struct PlacementCase {
    const char* name;
    Size2 frame;
    std::int32_t zoom;
    Size2 area;
    DrawPlacement expected;
};

TEST(LivePlacement, ZoomModes) {
    const PlacementCase cases[] = {
        {"100%", {1920, 1080}, 0, {640, 480}, {0, 0, 1920, 1080}},
        {"75%", {1920, 1080}, 1, {640, 480}, {0, 0, 1440, 810}},
        {"50%", {1024, 768}, 2, {640, 480}, {0, 0, 512, 384}},
        {"unknown mode draws as 100%", {640, 480}, 9, {100, 100}, {0, 0, 640, 480}},
        {"negative mode draws as 100%", {640, 480}, -1, {100, 100}, {0, 0, 640, 480}},
        // Wider than the area: full width, bands above and below.
        {"fit 1920x1080 in 640x480", {1920, 1080}, 3, {640, 480}, {0, 60, 640, 360}},
        // Taller: full height, bands left and right.
        {"fit 640x480 in 1000x500", {640, 480}, 3, {1000, 500}, {167, 0, 666, 500}},
        {"fit into zero width", {1920, 1080}, 3, {0, 480}, {0, 0, 0, 0}},
        {"fit into zero height", {1920, 1080}, 3, {640, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const DrawPlacement got = PlaceLivePicture(c.frame, c.zoom, c.area);
        EXPECT_EQ(got.x, c.expected.x) << c.name;
        EXPECT_EQ(got.y, c.expected.y) << c.name;
        EXPECT_EQ(got.width, c.expected.width) << c.name;
        EXPECT_EQ(got.height, c.expected.height) << c.name;
    }
}

TEST(LiveLayoutFigures, FullHdAtFullSizeInVgaClient) {
    LiveLayout layout;
    layout.content = {1920, 1080};
    LayoutLive(layout, {640, 480}, false);
    EXPECT_EQ(layout.mx, 1280);
    EXPECT_EQ(layout.my, 600);
    EXPECT_EQ(layout.lx, 4);
    EXPECT_EQ(layout.ly, 4);
    EXPECT_EQ(layout.gx, 160);
    EXPECT_EQ(layout.gy, 120);
}

TEST(LiveLayoutFigures, SmallContentAndOnePixelWider) {
    LiveLayout layout;
    layout.content = {640, 480};
    LayoutLive(layout, {800, 600}, false);
    EXPECT_EQ(layout.mx, 0);
    EXPECT_EQ(layout.my, 0);
    EXPECT_EQ(layout.lx, 0);

    layout.content = {641, 480};
    LayoutLive(layout, {640, 480}, false);
    EXPECT_EQ(layout.mx, 1);
    EXPECT_EQ(layout.lx, 1);
}

TEST(LiveLayoutFigures, GrowingTheWindowClampsThePosition) {
    LiveLayout layout;
    layout.content = {1920, 1080};
    LayoutLive(layout, {640, 480}, false);
    layout.px = 1280;
    layout.py = 600;
    LayoutLive(layout, {1800, 1000}, false);
    EXPECT_EQ(layout.px, 120);
    EXPECT_EQ(layout.py, 80);
}

TEST(LiveLayoutFigures, FitModeTakesTheClientSize) {
    LiveLayout layout;
    layout.content = {1920, 1080};
    LayoutLive(layout, {700, 500}, true);
    EXPECT_EQ(layout.content.width, 700);
    EXPECT_EQ(layout.content.height, 500);
    EXPECT_EQ(layout.mx, 0);
    EXPECT_EQ(layout.my, 0);
}

TEST(LiveScroll, Requests) {
    struct Case {
        std::int32_t request, thumb;
        std::int32_t expected;
        bool moved;
    };
    // From px = 100 in a 1920 picture in a 640 client (maximum 1280, line 4, page 160).
    const Case cases[] = {
        {0, 0, 96, true},      {1, 0, 104, true},     {2, 0, 0, true},      {3, 0, 260, true},
        {4, 1000, 1000, true}, {4, 5000, 1280, true}, {4, 100, 100, false}, {5, 700, 100, false},
        {6, 0, 100, false},    {7, 0, 100, false},    {8, 0, 100, false},
    };
    for (const auto& c : cases) {
        LiveLayout layout;
        layout.content = {1920, 1080};
        LayoutLive(layout, {640, 480}, false);
        layout.px = 100;
        EXPECT_EQ(ScrollLive(layout, false, c.request, c.thumb), c.moved) << c.request;
        EXPECT_EQ(layout.px, c.expected) << "request " << c.request;
        EXPECT_EQ(layout.py, 0);
    }
}

TEST(LiveRateRing, RatesOverTheRing) {
    LiveRateRing ring;
    ring.Reset();
    // Nothing before a frame is shown.
    EXPECT_FALSE(ring.Tick(5000));
    // Ten frames a second shown out of twenty completed, for several seconds.
    std::uint32_t counter = 0;
    std::uint32_t now = 10000;
    std::optional<LiveRates> last;
    for (int second = 0; second < 8; ++second) {
        for (int i = 0; i < 10; ++i) {
            counter += 2;
            ring.CountShown(counter);
            now += 100;
            if (auto rates = ring.Tick(now)) last = rates;
        }
    }
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->shown, 10.0, 3.0);
    EXPECT_NEAR(last->completed, 20.0, 6.0);
}

TEST(LiveRateRing, FirstSlotGivesNoFigures) {
    LiveRateRing ring;
    ring.Reset();
    ring.CountShown(3);
    // The first slot to end has a span of zero: no caption yet.
    EXPECT_FALSE(ring.Tick(20000));
    ring.CountShown(13);
    const auto rates = ring.Tick(21000);
    ASSERT_TRUE(rates);
    EXPECT_DOUBLE_EQ(rates->shown, 2.0);       // two frames shown over one second
    EXPECT_DOUBLE_EQ(rates->completed, 11.0);  // counter 2 (base) to 13
}

}  // namespace
}  // namespace korvel::halvex
