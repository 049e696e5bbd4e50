/*
 * Turns a result code into a fixed text; the texts are string literals, so the pointer stays valid
 * and must not be freed.
 */
#include "still_image/still_result.h"

namespace korvel {

const char* StillResultText(int32_t result) {
    switch (result) {
        case kStillOk:
            return "saved";
        case kStillBadPicture:
            return "bad picture";
        case kStillNoEncoder:
            return "no encoder";
        case kStillEncodeFailed:
            return "encoding failed";
        case kStillFileFailed:
            return "file not written";
        default:
            return "unknown result";
    }
}

}  // namespace korvel
