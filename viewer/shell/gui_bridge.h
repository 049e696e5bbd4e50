// The one object through which the viewer's worker threads reach its windows. It lives on the
// user-interface thread for the whole run, longer than any window and any worker, and checks
// its atomic "window exists" flags when a call arrives: a worker never touches a widget, and
// never invokes a method on a widget that may be gone.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "shell/live_layout.h"

class QPainter;

namespace korvel::halvex {

class LiveWindow;

// The newest live picture, already scaled to its place. The display thread fills a picture of
// its own and swaps it in; the image area paints the current one, both under the lock, so the
// two never share pixels.
class LivePictureSlot {
  public:
    // Swaps `picture` in with its rectangle in image-area coordinates; `picture` comes back
    // holding the previous one, to be reused for the next frame.
    void Publish(QImage& picture, const QRect& placed);
    void Clear();
    // Paints `area` black and the picture into its rectangle.
    void Paint(QPainter& painter, const QRect& area);
    bool HasPicture() const;

  private:
    mutable std::mutex lock_;
    QImage picture_;
    QRect placed_;
};

class GuiBridge : public QObject {
    Q_OBJECT
  public:
    GuiBridge();
    ~GuiBridge() override;

    // The run's bridge, or nullptr outside a run.
    static GuiBridge* Instance();

    // --- Any thread.
    bool LiveWindowExists() const { return live_exists_.load(); }
    Size2 ContentSize() const { return {content_width_.load(), content_height_.load()}; }
    Size2 ClientSize() const { return {client_width_.load(), client_height_.load()}; }
    Size2 ImageAreaSize() const { return {area_width_.load(), area_height_.load()}; }
    void SetContentSize(Size2 size);
    LivePictureSlot& PictureSlot() { return slot_; }

    // --- Worker threads (from the user-interface thread they run at once).
    // Lays the live window out again, returning once that is done.
    void SendLiveLayout();
    // Lays the live window out again after the current event.
    void PostLiveLayout();
    void SendLiveCaption(const QString& caption);
    // Asks the image area to paint the slot's newest picture. However many frames arrive while
    // the user-interface thread is busy, at most one repaint waits in its queue.
    void PostLiveRepaint();
    // Hands the control panel the "Still" command after the current event.
    void PostStillCommand();
    // A recording ended by itself (the camera went, the disk filled): after the current event
    // the panel's "Movie" box is unchecked and its handling of that runs, and `why` is shown.
    void PostRecordingEnded(const QString& why);

    // --- User-interface thread.
    void AttachLiveWindow(LiveWindow* window);
    void DetachLiveWindow();  // the window is closing: workers stop drawing and captioning
    LiveWindow* Live() const;
    void SetStillHandler(std::function<void()> handler) { still_handler_ = std::move(handler); }
    void SetRecordingEndedHandler(std::function<void(const QString& why)> handler) {
        recording_ended_handler_ = std::move(handler);
    }
    // Called by the live window after each layout.
    void NoteLayout(Size2 client, Size2 imageArea);
    // Shows `notice` after the live window's caption for `ms` milliseconds (a failed capture:
    // the viewer reports those without a message box, where the user is looking).
    void ShowLiveNotice(const QString& notice, int ms);

  private:
    Q_INVOKABLE void LayoutNow();
    Q_INVOKABLE void CaptionNow(const QString& caption);
    Q_INVOKABLE void RepaintNow();
    Q_INVOKABLE void StillNow();
    Q_INVOKABLE void RecordingEndedNow(const QString& why);
    bool OnOwnThread() const;

    std::atomic<bool> live_exists_{false};
    std::atomic<bool> repaint_queued_{false};
    std::atomic<std::int32_t> content_width_{0}, content_height_{0};
    std::atomic<std::int32_t> client_width_{0}, client_height_{0};
    std::atomic<std::int32_t> area_width_{0}, area_height_{0};
    LivePictureSlot slot_;
    QPointer<LiveWindow> live_;
    std::function<void()> still_handler_;
    std::function<void(const QString& why)> recording_ended_handler_;
    // User-interface thread only.
    QString caption_ = "Live";
    QString notice_;
    unsigned notice_serial_ = 0;
    void ApplyCaption();
};

}  // namespace korvel::halvex
