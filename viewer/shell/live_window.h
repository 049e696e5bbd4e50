// The live window: the picture window with its image area and the scroll bars that pan a
// picture larger than the window. Its content size follows the zoom mode; the display thread
// draws through the bridge's picture slot, and this window only paints what is there.
#pragma once

#include <QAbstractScrollArea>
#include <QWidget>
#include <functional>

#include "shell/live_layout.h"

namespace korvel {
struct ViewerSettings;
}

namespace korvel::halvex {

class GuiBridge;

inline constexpr int kImageAreaId = 1001;

// The image area: paints the newest live picture on black.
class LiveImageArea : public QWidget {
    Q_OBJECT
  public:
    LiveImageArea(GuiBridge& bridge, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    GuiBridge& bridge_;
};

class LiveWindow : public QAbstractScrollArea {
    Q_OBJECT
  public:
    LiveWindow(GuiBridge& bridge, const ViewerSettings& settings);

    // Lays the window out for its current client and content size: on every resize of the
    // client area (the window's, or a scroll bar coming or going), and when the display thread
    // asks after a zoom or sensor size change.
    void Layout();
    void RepaintPicture();

    LiveImageArea* ImageArea() const { return image_area_; }
    const LiveLayout& Figures() const { return layout_; }
    // What closing the window does besides hiding it: closing the control panel.
    void SetOnClosed(std::function<void()> onClosed) { on_closed_ = std::move(onClosed); }

  protected:
    // A scroll area receives its viewport's resizes here (its own are consumed by its layout).
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnScrollAction(bool vertical, int action);
    void OnThumbReleased(bool vertical);
    void MoveImageArea();

    GuiBridge& bridge_;
    const ViewerSettings& settings_;
    LiveImageArea* image_area_;
    LiveLayout layout_;
    bool in_layout_ = false;
    std::function<void()> on_closed_;
};

}  // namespace korvel::halvex
