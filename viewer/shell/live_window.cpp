#include "shell/live_window.h"

#include <QCloseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

#include "control_id.h"
#include "shell/gui_bridge.h"
#include "shell/viewer_state.h"
#include "viewer_settings/viewer_settings.h"

namespace korvel::halvex {

namespace {

// The client area the window opens with.
constexpr int kInitialClientWidth = 640;
constexpr int kInitialClientHeight = 480;

}  // namespace

LiveImageArea::LiveImageArea(GuiBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge) {
    setProperty(kControlIdProperty, kImageAreaId);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LiveImageArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    bridge_.PictureSlot().Paint(painter, rect());
}

LiveWindow::LiveWindow(GuiBridge& bridge, const ViewerSettings& settings)
    : QAbstractScrollArea(nullptr), bridge_(bridge), settings_(settings) {
    setWindowFlag(Qt::Window);
    setWindowTitle("Live");
    setFrameShape(QFrame::NoFrame);
    // Everything outside the image area is black.
    QPalette black = viewport()->palette();
    black.setColor(QPalette::Window, Qt::black);
    viewport()->setPalette(black);
    viewport()->setAutoFillBackground(true);

    image_area_ = new LiveImageArea(bridge, viewport());

    for (const bool vertical : {false, true}) {
        QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
        // The picture moves only when the thumb is released, never while it is dragged.
        bar->setTracking(false);
        connect(bar, &QAbstractSlider::actionTriggered, this,
                [this, vertical](int action) { OnScrollAction(vertical, action); });
        connect(bar, &QAbstractSlider::sliderReleased, this,
                [this, vertical] { OnThumbReleased(vertical); });
    }

    // The content starts at the frame size, not scaled by the zoom mode; the display thread's
    // first layout applies the zoom.
    const FrameSize frame = FrameSizeOf(settings_.sensor_size_code.load());
    layout_.content = {frame.width, frame.height};
    bridge_.SetContentSize(layout_.content);
    resize(kInitialClientWidth, kInitialClientHeight);
    image_area_->resize(kInitialClientWidth, kInitialClientHeight);
    Layout();
}

// Scroll bars come and go with their ranges: the scroll area shows or hides them from their
// rangeChanged signal (queued), so the range must be set with signals flowing. The client area
// then changes size, and resizeEvent lays the window out again for it. That settles: a bar
// appears only when the content exceeds the client area, which only grows the other range, and
// goes only when its range is empty, which leaves the client area larger still.
void LiveWindow::Layout() {
    if (in_layout_) return;  // one layout at a time
    in_layout_ = true;
    const bool fit = settings_.zoom_mode.load() == kZoomFit;
    const QSize viewportSize = viewport()->size();
    const Size2 client{viewportSize.width(), viewportSize.height()};
    layout_.content = bridge_.ContentSize();
    LayoutLive(layout_, client, fit);
    if (fit) bridge_.SetContentSize(layout_.content);
    image_area_->resize(layout_.content.width, layout_.content.height);
    for (const bool vertical : {false, true}) {
        QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
        bar->setRange(0, vertical ? layout_.my : layout_.mx);
        bar->setPageStep(std::max(1, vertical ? client.height : client.width));
        bar->setSingleStep(std::max(1, vertical ? layout_.ly : layout_.lx));
        bar->setValue(vertical ? layout_.py : layout_.px);
    }
    MoveImageArea();
    bridge_.NoteLayout(client, layout_.content);
    in_layout_ = false;
}

void LiveWindow::RepaintPicture() {
    image_area_->update();
}

void LiveWindow::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    Layout();
}

void LiveWindow::closeEvent(QCloseEvent* event) {
    // Workers stop drawing and captioning first; the window is hidden, and deleted only after
    // the link thread has ended.
    bridge_.DetachLiveWindow();
    event->accept();
    if (on_closed_) on_closed_();
}

void LiveWindow::OnScrollAction(bool vertical, int action) {
    QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
    std::int32_t request = -1;
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            request = kScrollLineBack;
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            request = kScrollLineForward;
            break;
        case QAbstractSlider::SliderPageStepSub:
            request = kScrollPageBack;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            request = kScrollPageForward;
            break;
        case QAbstractSlider::SliderMove:
            // A drag: nothing moves until the release. Without a drag it is the wheel, which
            // has put the thumb where it goes: the picture follows it there at once.
            if (bar->isSliderDown()) return;
            if (ScrollLive(layout_, vertical, kScrollThumbReleased, bar->sliderPosition())) {
                MoveImageArea();
            }
            return;
        default:
            break;  // either end: ignored
    }
    if (request >= 0) ScrollLive(layout_, vertical, request, 0);
    // Qt applies the slider position once this returns; it must be the layout's position
    // (its page step is the thumb size, not a quarter of the client area).
    bar->setSliderPosition(vertical ? layout_.py : layout_.px);
    MoveImageArea();
}

void LiveWindow::OnThumbReleased(bool vertical) {
    QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
    if (ScrollLive(layout_, vertical, kScrollThumbReleased, bar->sliderPosition())) {
        MoveImageArea();
    }
    const QSignalBlocker blocker(bar);
    bar->setValue(vertical ? layout_.py : layout_.px);
}

void LiveWindow::MoveImageArea() {
    if (image_area_->pos() != QPoint(-layout_.px, -layout_.py)) {
        image_area_->move(-layout_.px, -layout_.py);
    }
}

}  // namespace korvel::halvex
