/*
 * Carries calls from worker threads to the live window, which is only touched on the thread the
 * bridge lives on. Send calls block until their "Now" method has run there, while Post calls queue
 * it and return. Sizes travel the other way through atomics, and pictures go through a slot
 * guarded by a mutex. The "Now" methods check again that the window exists, because it may have
 * closed while the call was queued.
 */
#include "shell/gui_bridge.h"

#include <QPainter>
#include <QThread>
#include <QTimer>

#include "shell/live_window.h"

namespace korvel::halvex {

namespace {
std::atomic<GuiBridge*> g_bridge{nullptr};
}

void LivePictureSlot::Publish(QImage& picture, const QRect& placed) {
    std::lock_guard guard(lock_);
    // Exchanging the two images copies no pixels, so the lock is held only briefly here; Paint
    // holds it for the whole drawing.
    picture_.swap(picture);
    placed_ = placed;
}

void LivePictureSlot::Clear() {
    std::lock_guard guard(lock_);
    picture_ = QImage();
    placed_ = QRect();
}

bool LivePictureSlot::HasPicture() const {
    std::lock_guard guard(lock_);
    return !picture_.isNull();
}

void LivePictureSlot::Paint(QPainter& painter, const QRect& area) {
    std::lock_guard guard(lock_);
    if (picture_.isNull() || placed_.isEmpty()) {
        painter.fillRect(area, Qt::black);
        return;
    }
    // Black around the picture only: painting under it first would flicker.
    const QRegion bands = QRegion(area).subtracted(QRegion(placed_));
    for (const QRect& band : bands) painter.fillRect(band, Qt::black);
    // Drawn from the corner without scaling, so the picture must already have the size of its
    // rectangle.
    painter.drawImage(placed_.topLeft(), picture_);
}

GuiBridge::GuiBridge() {
    g_bridge.store(this);
}

GuiBridge::~GuiBridge() {
    GuiBridge* self = this;
    // Clears the pointer only if it still names this bridge; one constructed later stays
    // registered.
    g_bridge.compare_exchange_strong(self, nullptr);
}

GuiBridge* GuiBridge::Instance() {
    return g_bridge.load();
}

bool GuiBridge::OnOwnThread() const {
    return QThread::currentThread() == thread();
}

void GuiBridge::SetContentSize(Size2 size) {
    content_width_.store(size.width);
    content_height_.store(size.height);
}

void GuiBridge::SendLiveLayout() {
    // A blocking queued call to the current thread would deadlock, so here the method is called
    // directly.
    if (OnOwnThread()) {
        LayoutNow();
        return;
    }
    QMetaObject::invokeMethod(this, "LayoutNow", Qt::BlockingQueuedConnection);
}

void GuiBridge::PostLiveLayout() {
    QMetaObject::invokeMethod(this, "LayoutNow", Qt::QueuedConnection);
}

void GuiBridge::SendLiveCaption(const QString& caption) {
    if (OnOwnThread()) {
        CaptionNow(caption);
        return;
    }
    QMetaObject::invokeMethod(this, "CaptionNow", Qt::BlockingQueuedConnection,
                              Q_ARG(QString, caption));
}

void GuiBridge::PostLiveRepaint() {
    // The exchange returns the old value: true means a repaint is already queued, and it will
    // paint whatever the slot holds by then.
    if (repaint_queued_.exchange(true)) return;
    QMetaObject::invokeMethod(this, "RepaintNow", Qt::QueuedConnection);
}

void GuiBridge::PostStillCommand() {
    QMetaObject::invokeMethod(this, "StillNow", Qt::QueuedConnection);
}

void GuiBridge::PostRecordingEnded(const QString& why) {
    QMetaObject::invokeMethod(this, "RecordingEndedNow", Qt::QueuedConnection, Q_ARG(QString, why));
}

void GuiBridge::AttachLiveWindow(LiveWindow* window) {
    live_ = window;
    live_exists_.store(window != nullptr);
}

LiveWindow* GuiBridge::Live() const {
    return live_.data();
}

void GuiBridge::DetachLiveWindow() {
    // The flag drops before the pointer, and attaching sets them in the opposite order, so the
    // flag is not raised ahead of the pointer.
    live_exists_.store(false);
    live_.clear();
}

void GuiBridge::NoteLayout(Size2 client, Size2 imageArea) {
    client_width_.store(client.width);
    client_height_.store(client.height);
    area_width_.store(imageArea.width);
    area_height_.store(imageArea.height);
}

void GuiBridge::LayoutNow() {
    if (live_exists_.load() && live_) live_->Layout();
}

void GuiBridge::CaptionNow(const QString& caption) {
    // Stored even while a notice is showing, so the newest caption remains when the notice
    // expires.
    caption_ = caption;
    ApplyCaption();
}

void GuiBridge::ApplyCaption() {
    if (!live_exists_.load() || !live_) return;
    live_->setWindowTitle(notice_.isEmpty() ? caption_
                                            : caption_ + QStringLiteral("  \u2014  ") + notice_);
}

void GuiBridge::ShowLiveNotice(const QString& notice, int ms) {
    notice_ = notice;
    // With notices 1 and 2 in quick succession, the first timer finds the serial at 2 and leaves
    // the second notice alone.
    const unsigned serial = ++notice_serial_;
    ApplyCaption();
    QTimer::singleShot(ms, this, [this, serial] {
        if (serial != notice_serial_) return;  // a newer notice runs its own time
        notice_.clear();
        ApplyCaption();
    });
}

void GuiBridge::RepaintNow() {
    // Reset before painting: a frame published from here on can queue another repaint instead of
    // being lost.
    repaint_queued_.store(false);
    if (live_exists_.load() && live_) live_->RepaintPicture();
}

void GuiBridge::StillNow() {
    if (still_handler_) still_handler_();
}

void GuiBridge::RecordingEndedNow(const QString& why) {
    if (recording_ended_handler_) recording_ended_handler_(why);
}

}  // namespace korvel::halvex
