// Pieces of the korvel._korvel module shared between its files.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace korvel::python {

// Raises korvel.CameraError("<call> failed with result N", N).
[[noreturn]] void ThrowCameraError(const char* call, int32_t result);
// Whether this module has started the library (a Camera is open).
bool IsOpen();
// The project's YUYV to BGR conversion into a top-down packed (height, width, 3) array; releases
// the GIL while it converts.
void ConvertTopDown(int32_t height, int32_t width, const uint8_t* yuyv, uint8_t* bgr);

void BindSettings(pybind11::module_& m);
void BindStream(pybind11::module_& m);

}  // namespace korvel::python
