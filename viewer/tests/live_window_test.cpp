// The live window in the running viewer: its scroll bars after a zoom or sensor size change made
// in the control panel, and the mouse wheel over the picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>
#include <string>

#include "control_id.h"
#include "panel/panel_ids.h"
#include "viewer_fixture.h"

namespace korvel::halvex {
namespace {

using namespace korvel::halvex::testing;
namespace id = panel_id;

// The user picks an item in one of the panel's lists: it is selected, then confirmed.
void Choose(int control_id, const QString& text) {
    auto* combo = FindControl<QComboBox>(Panel(), control_id);
    ASSERT_NE(combo, nullptr) << control_id;
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// The window's scroll bars as a user sees them: each shown exactly when its range is not empty,
// the client area what the shown bars leave of the window, the figures laid out for that client
// area and the picture where the bars' positions put it.
bool BarsSettled(bool horizontal, bool vertical) {
    LiveWindow* live = Live();
    QScrollBar* h = live->horizontalScrollBar();
    QScrollBar* v = live->verticalScrollBar();
    const LiveLayout& f = live->Figures();
    const QSize client = live->viewport()->size();
    const int barHeight = h->isVisible() ? h->height() : 0;
    const int barWidth = v->isVisible() ? v->width() : 0;
    return h->isVisible() == horizontal && v->isVisible() == vertical &&
           (h->maximum() > 0) == horizontal && (v->maximum() > 0) == vertical &&
           client == QSize(live->width() - barWidth, live->height() - barHeight) &&
           f.client.width == client.width() && f.client.height == client.height() &&
           f.mx == h->maximum() && f.my == v->maximum() &&
           live->ImageArea()->pos() == QPoint(-h->value(), -v->value());
}

struct ZoomChangeCase {
    const char* name;
    std::int32_t sensor_size, zoom;  // at start
    QSize window;
    bool bars_before;
    int control_id;  // the list the user changes
    const char* choice;
    QSize content;  // the image area afterwards; empty: the client area (fit)
    bool bars_after;
};

void PrintTo(const ZoomChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveZoomChange : public ViewerRun, public ::testing::WithParamInterface<ZoomChangeCase> {};

TEST_P(LiveZoomChange, ScrollBarsFollowTheNewLayout) {
    const ZoomChangeCase& c = GetParam();
    ViewerSettings& record = ViewerSettingsRecord();
    record.priority = 1;  // the camera takes the panel's sensor size, not the other way round
    record.sensor_size_code = c.sensor_size;
    record.zoom_mode = c.zoom;
    record.shutter_speed_code = 6;  // "1/60", on the lists of both sensor sizes: no message box
    Start();
    LiveWindow* live = Live();
    live->resize(c.window);
    ASSERT_TRUE(WaitUntil(CaptionShowsRates, 8000));
    ASSERT_TRUE(WaitUntil([&] { return BarsSettled(c.bars_before, c.bars_before); }))
        << "before: " << c.name;

    Choose(c.control_id, QString::fromLatin1(c.choice));
    ASSERT_TRUE(WaitUntil([&] {
        const QSize expected = c.content.isEmpty() ? live->viewport()->size() : c.content;
        return live->ImageArea()->size() == expected && BarsSettled(c.bars_after, c.bars_after);
    })) << "h "
        << live->horizontalScrollBar()->isVisible() << " max "
        << live->horizontalScrollBar()->maximum() << ", v "
        << live->verticalScrollBar()->isVisible() << " max " << live->verticalScrollBar()->maximum()
        << ", client " << live->viewport()->width() << "x" << live->viewport()->height();
    EXPECT_EQ(live->size(), c.window) << "the window keeps its size";

    if (c.bars_after) {
        // The picture pans: a click in either trough moves it by a quarter of the client area.
        QScrollBar* h = live->horizontalScrollBar();
        QScrollBar* v = live->verticalScrollBar();
        h->triggerAction(QAbstractSlider::SliderPageStepAdd);
        v->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(h->value(), live->viewport()->width() / 4);
        EXPECT_EQ(v->value(), live->viewport()->height() / 4);
        EXPECT_EQ(live->ImageArea()->pos(), QPoint(-h->value(), -v->value()));
    }
    Stop();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Viewer, LiveZoomChange,
    ::testing::Values(
        ZoomChangeCase{"FitToFullSizeBringsBothBars", 3, 3, {640, 480}, false, id::kZoom, "100%",
                       {1920, 1080}, true},
        ZoomChangeCase{"FullSizeToFitTakesThemAway", 3, 0, {640, 480}, true, id::kZoom,
                       "Show whole image", {}, false},
        ZoomChangeCase{"HalfSizeFitsALargeWindow", 3, 0, {1000, 700}, true, id::kZoom, "50%",
                       {960, 540}, false},
        ZoomChangeCase{"LargerSensorSizeBringsBothBars", 1, 0, {1100, 800}, false, id::kSensorSize,
                       "1080p", {1920, 1080}, true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// The wheel over the picture moves the thumb and the picture together, the scroll position
// the window keeps with them.
TEST_F(ViewerRun, WheelOverThePictureMovesItWithTheThumb) {
    ViewerSettingsRecord().priority = 1;
    ViewerSettingsRecord().sensor_size_code = 3;
    ViewerSettingsRecord().zoom_mode = 0;
    Start();
    LiveWindow* live = Live();
    live->resize(640, 480);
    ASSERT_TRUE(WaitUntil([] { return BarsSettled(true, true); }));
    const struct {
        const char* name;
        QPoint angle;  // one notch: 120 eighths of a degree
        bool vertical;
    } notches[] = {
        {"down", {0, -120}, true},
        {"down again", {0, -120}, true},
        {"up", {0, 120}, true},
        {"right", {-120, 0}, false},
    };
    for (const auto& notch : notches) {
        QScrollBar* bar = notch.vertical ? live->verticalScrollBar() : live->horizontalScrollBar();
        const int before = bar->value();
        const QPointF at(100, 100);
        QWheelEvent wheel(at, live->viewport()->mapToGlobal(at), QPoint(), notch.angle,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(live->viewport(), &wheel);
        EXPECT_NE(bar->value(), before) << notch.name;
        const LiveLayout& f = live->Figures();
        EXPECT_EQ(notch.vertical ? f.py : f.px, bar->value()) << notch.name;
        EXPECT_EQ(live->ImageArea()->pos(), QPoint(-live->horizontalScrollBar()->value(),
                                                   -live->verticalScrollBar()->value()))
            << notch.name;
    }
    Stop();
}

}  // namespace
}  // namespace korvel::halvex
