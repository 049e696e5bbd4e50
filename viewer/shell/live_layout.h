// The live window's geometry, free of any widget: where the picture goes for a zoom mode, the
// scroll bars' figures for a content size in a client area, and how a scroll request moves the
// picture. The live window applies these figures to its widgets; the tests check them alone.
#pragma once

#include <cstdint>

namespace korvel::halvex {

inline constexpr std::int32_t kZoomFull = 0;
inline constexpr std::int32_t kZoomThreeQuarters = 1;
inline constexpr std::int32_t kZoomHalf = 2;
inline constexpr std::int32_t kZoomFit = 3;

struct Size2 {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The picture's rectangle inside the image area, and whether black bands lie beside it.
struct DrawPlacement {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// Where a W x H frame is drawn for a zoom mode: modes 0 to 2 (and any unknown mode, drawn as
// 0) at the top-left corner, mode 3 fitted into the client area `area` and centred. An area of
// zero width or height gives an empty rectangle.
DrawPlacement PlaceLivePicture(Size2 frame, std::int32_t zoom_mode, Size2 area);

// The size the image area takes for a frame and a zoom mode; the client size in fit mode.
Size2 LiveContentSize(Size2 frame, std::int32_t zoom_mode, Size2 client);

// The window's scroll state: positions, maxima, line and page steps, and the client size of
// the last layout. User-interface thread only.
struct LiveLayout {
    Size2 content;                // Wc, Hc
    std::int32_t px = 0, py = 0;  // scroll position
    std::int32_t mx = 0, my = 0;  // scroll maximum
    std::int32_t lx = 0, ly = 0;  // line step
    std::int32_t gx = 0, gy = 0;  // page step
    Size2 client;                 // cw, ch
};

// A layout for a new client size: maxima, clamped positions, steps. In fit mode the content
// takes the client size.
void LayoutLive(LiveLayout& layout, Size2 client, bool fitMode);

// Scroll requests as the window's scroll bars send them.
enum ScrollRequest : std::int32_t {
    kScrollLineBack = 0,
    kScrollLineForward = 1,
    kScrollPageBack = 2,
    kScrollPageForward = 3,
    kScrollThumbReleased = 4,
    kScrollThumbDragged = 5,
    // 6 and above (either end, end of scrolling) are ignored.
};

// Applies one request to the horizontal or vertical position, clamped into 0..maximum.
// Returns true when the position changed (the picture must move).
bool ScrollLive(LiveLayout& layout, bool vertical, std::int32_t request, std::int32_t thumb);

}  // namespace korvel::halvex
