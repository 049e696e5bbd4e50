// The simulated camera's test picture: a pattern rendered once per size and applied settings,
// from which every frame is copied, with a moving square and the frame number drawn in.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "usb/sim_camera.h"

namespace korvel::sim {

class TestPicture {
  public:
    // Takes the pattern for a size and settings, rendering it only if no stream of the
    // process has rendered it before (patterns are shared and never change once made).
    void Prepare(uint32_t width, uint32_t height, const PictureSettings& settings);

    // Writes frame `number` (YUV 4:2:2, Y0 U Y1 V) into out: at most `bytes` bytes.
    void Render(uint32_t number, uint8_t* out, uint32_t bytes) const;

  private:
    void DrawMovingSquare(uint32_t number, uint8_t* out, uint32_t bytes) const;

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    PictureSettings settings_;
    std::shared_ptr<const std::vector<uint8_t>> pattern_;
};

// Stamps a number as large digits (bright on dark) into the top-left corner of a frame.
void StampNumber(uint32_t number, uint32_t width, uint32_t height, uint8_t* frame, uint32_t bytes);

}  // namespace korvel::sim
