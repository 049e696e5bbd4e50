/*
 * Pure arithmetic for the live window, with no widgets involved: where the picture goes for a zoom
 * mode, how large the content is, and how far it scrolls. LayoutLive derives the scroll ranges and
 * steps from the content and client sizes, and ScrollLive then moves a position within those
 * ranges. A layout must therefore precede scrolling.
 */
#include "shell/live_layout.h"

#include <algorithm>

namespace korvel::halvex {

DrawPlacement PlaceLivePicture(Size2 frame, std::int32_t zoom_mode, Size2 area) {
    switch (zoom_mode) {
        case kZoomThreeQuarters:
            // Multiplying before dividing loses less to truncation: a width of 1001 gives 750, not
            // 3 * 250 = 750 by luck but 1003 gives 752, not 750.
            return {0, 0, 3 * frame.width / 4, 3 * frame.height / 4};
        case kZoomHalf:
            return {0, 0, frame.width / 2, frame.height / 2};
        case kZoomFit:
            break;
        default:
            return {0, 0, frame.width, frame.height};
    }
    const std::int32_t cw = area.width;
    const std::int32_t ch = area.height;
    if (cw <= 0 || ch <= 0 || frame.width <= 0 || frame.height <= 0) return {};
    // The comparison of the two ratios in thousandths, integer division, decides which side
    // fills the area; equal ratios fill the height.
    const std::int64_t rx = std::int64_t{frame.width} * 1000 / cw;
    // For 1280x1024 in 800x600, rx is 1600 and ry 1706, so the height fills: dw is 750 and x is
    // 25. For 1280x720, ry is 1200, so the width fills: dh is 450 and y is 75.
    const std::int64_t ry = std::int64_t{frame.height} * 1000 / ch;
    if (rx > ry) {
        const auto dh = static_cast<std::int32_t>(std::int64_t{cw} * frame.height / frame.width);
        return {0, (ch - dh) / 2, cw, dh};
    }
    const auto dw = static_cast<std::int32_t>(std::int64_t{ch} * frame.width / frame.height);
    return {(cw - dw) / 2, 0, dw, ch};
}

Size2 LiveContentSize(Size2 frame, std::int32_t zoom_mode, Size2 client) {
    if (zoom_mode == kZoomFit) return client;
    const DrawPlacement placed = PlaceLivePicture(frame, zoom_mode, client);
    return {placed.width, placed.height};
}

void LayoutLive(LiveLayout& layout, Size2 client, bool fitMode) {
    layout.client = client;
    // In the other modes the content size is the one the caller set beforehand.
    if (fitMode) layout.content = client;
    layout.mx = std::max(0, layout.content.width - client.width);
    layout.my = std::max(0, layout.content.height - client.height);
    // Clamped after the new maximum is known: content 1280 in client 800 gives mx 480, so an old
    // px of 500 becomes 480, and content that fits resets it to 0.
    layout.px = std::clamp(layout.px, 0, layout.mx);
    layout.py = std::clamp(layout.py, 0, layout.my);
    layout.gx = client.width / 4;
    layout.gy = client.height / 4;
    layout.lx = std::min(layout.mx, 4);
    layout.ly = std::min(layout.my, 4);
}

bool ScrollLive(LiveLayout& layout, bool vertical, std::int32_t request, std::int32_t thumb) {
    std::int32_t& position = vertical ? layout.py : layout.px;
    const std::int32_t maximum = vertical ? layout.my : layout.mx;
    const std::int32_t line = vertical ? layout.ly : layout.lx;
    const std::int32_t page = vertical ? layout.gy : layout.gx;
    std::int32_t wanted = position;
    switch (request) {
        case kScrollLineBack:
            wanted -= line;
            break;
        case kScrollLineForward:
            wanted += line;
            break;
        case kScrollPageBack:
            wanted -= page;
            break;
        case kScrollPageForward:
            wanted += page;
            break;
        case kScrollThumbReleased:
            wanted = thumb;
            break;
        // Dragging leaves the position alone; the picture moves on release.
        case kScrollThumbDragged:
            break;
        default:
            return false;
    }
    wanted = std::clamp(wanted, 0, maximum);
    // False also covers a request that moves nothing, such as a line forward at the end of the
    // range.
    if (wanted == position) return false;
    position = wanted;
    return true;
}

}  // namespace korvel::halvex
