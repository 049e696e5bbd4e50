// Placeholder: nearest-neighbour for every quality until the real filters land.
#include "scaling/scale.h"

namespace korvel {

struct Scaler::Tables {};

Scaler::Scaler() = default;
Scaler::~Scaler() = default;

bool Scaler::Scale(const ConstPicture& source, const Picture& destination, ScaleQuality) {
    if (!source.top_row || !destination.top_row || source.width < 1 || source.height < 1 ||
        destination.width < 1 || destination.height < 1) {
        return false;
    }
    for (std::int32_t y = 0; y < destination.height; ++y) {
        const std::int64_t sy = std::int64_t{y} * source.height / destination.height;
        const std::uint8_t* in = source.top_row + sy * source.stride;
        std::uint8_t* out = destination.top_row + std::int64_t{y} * destination.stride;
        for (std::int32_t x = 0; x < destination.width; ++x) {
            const std::int64_t sx = std::int64_t{x} * source.width / destination.width;
            out[4 * x + 0] = in[3 * sx + 0];
            out[4 * x + 1] = in[3 * sx + 1];
            out[4 * x + 2] = in[3 * sx + 2];
            out[4 * x + 3] = 0xFF;
        }
    }
    return true;
}

}  // namespace korvel
