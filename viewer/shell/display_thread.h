// The display thread's drawing steps, for the thread itself and for the tests.
#pragma once

#include <semaphore.h>

#include <QImage>
#include <cstdint>

namespace korvel {
class Scaler;
}

namespace korvel::halvex {

class GuiBridge;

// The viewer's 32-bit millisecond clock (wraps like a 32-bit counter).
std::uint32_t MillisecondClock();

// Sets the live window's content size for the sensor size and zoom mode and asks it to lay
// itself out. Nothing without a live window.
void ApplyZoom(GuiBridge* bridge);

// Scales display bitmap `bitmapIndex` (width x height) into its place for the zoom mode, with
// the zoom quality, swaps it into the picture slot and asks for a repaint. `picture` is the
// caller's scratch picture, reused from frame to frame.
void DrawLiveFrame(std::int32_t width, std::int32_t height, int bitmapIndex, GuiBridge& bridge,
                   korvel::Scaler& scaler, QImage& picture);

}  // namespace korvel::halvex
