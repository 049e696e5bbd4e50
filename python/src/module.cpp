// korvel._korvel: the Python module's native part. Thin bindings over the library's exports and
// common/ (the settings catalogue, the frame reader, the conversion); the pure-Python package
// (korvel/) builds the user's API on top of these. Every call that may wait on the camera
// releases the GIL, so other Python threads keep running.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bindings.h"
#include "conversion/convert.h"
#include "korvel_api.h"

namespace py = pybind11;

namespace korvel::python {

namespace {

// The library is one per process; this module lets one Camera hold it at a time.
std::atomic<bool> g_open{false};

constexpr uint32_t kMaxTransfer = 65535;  // the largest data stage of a USB setup packet

// Claims the process-wide flag before starting the library, so of two threads that call open at
// once just one reaches Korvel_Init. The other raises RuntimeError and leaves the running camera
// alone.
void Open() {
    if (g_open.exchange(true)) {
        throw std::runtime_error(
            "a korvel.Camera is already open in this process: the library serves one camera "
            "per process; close the other Camera (or leave its with-block) first");
    }
    int32_t result = 0;
    {
        // The inner block ends before the result is checked: ThrowCameraError works with Python
        // objects and needs the GIL back.
        py::gil_scoped_release unlocked;
        result = Korvel_Init();
    }
    if (result != 0) {
        // Gives the claim back before raising, so that open can be tried again after a failed
        // start.
        g_open = false;
        ThrowCameraError("Korvel_Init", result);
    }
}

// The flag falls only after Korvel_Term has returned. An open from another thread during the
// shutdown is therefore refused instead of starting a library that is still stopping.
void Close() {
    if (!g_open) return;
    {
        py::gil_scoped_release unlocked;
        Korvel_Term();
    }
    g_open = false;
}

uint32_t Information(int32_t selector) {
    uint32_t value = 0;
    const int32_t result = Korvel_GetInformation(selector, &value);
    if (result != 0) ThrowCameraError("Korvel_GetInformation", result);
    return value;
}

// Version word, or None when the camera cannot be asked (driver and firmware while unplugged).
py::object Version(int32_t selector) {
    uint32_t value = 0;
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = Korvel_GetVersion(selector, &value);
    }
    // Any nonzero result becomes None rather than a CameraError, so the code itself does not reach
    // Python.
    if (result != 0) return py::none();
    return py::int_(value);
}

// Takes a signed 64-bit value so that a negative Python length is still negative here and is
// refused, not wrapped to a huge one. 0 and 65535 pass, 65536 raises ValueError. Later casts to 32
// bits rely on this check.
void CheckLength(int64_t length) {
    if (length < 0 || length > kMaxTransfer) {
        throw py::value_error("length " + std::to_string(length) +
                              " is not what one transfer carries (0 to 65535 bytes)");
    }
}

// Both bounds are inclusive. CheckRange("device", 256, 0, 255) raises ValueError with "device 256
// is out of range (0 to 255)".
void CheckRange(const char* what, int64_t value, int64_t low, int64_t high) {
    if (value < low || value > high) {
        throw py::value_error(std::string(what) + " " + std::to_string(value) +
                              " is out of range (" + std::to_string(low) + " to " +
                              std::to_string(high) + ")");
    }
}

// Runs one vendor request reading `length` bytes with the GIL released; bytes or CameraError.
template <typename Call>
py::bytes ReadBytes(const char* name, int64_t length, Call call) {
    // Must come before the allocation, where a negative length would turn into an enormous size_t.
    CheckLength(length);
    // The call fills plain C++ memory, which needs no GIL. The zero fill matters for a short
    // reply: the library can return 0 having written fewer bytes, and the tail then reads as
    // zeros. The result has the requested length either way.
    std::string data(static_cast<size_t>(length), '\0');
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = call(reinterpret_cast<uint8_t*>(data.data()));
    }
    if (result != 0) ThrowCameraError(name, result);
    return py::bytes(data);
}

// Checks and copies the caller's data, then passes the byte count and the copy to `call` without
// the GIL. `call` must not touch Python objects.
template <typename Call>
void WriteBytes(const char* name, const py::buffer& data, Call call) {
    const py::buffer_info info = data.request();
    // The copy below walks the memory from ptr to ptr + length, which is right only for adjacent
    // single bytes. A numpy slice such as a[::2] has stride 2 and is refused. ndim is tested
    // before strides[0] is read, so a zero-dimensional buffer is not indexed.
    if (info.itemsize != 1 || info.ndim != 1 || info.strides[0] != 1) {
        throw py::type_error("data must be bytes-like (bytes, bytearray, a 1-D uint8 array)");
    }
    const auto length = static_cast<uint64_t>(info.size);
    CheckLength(static_cast<int64_t>(length));
    // Once the GIL is released, another Python thread may change a bytearray or numpy array; the
    // private copy keeps the sent bytes fixed.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(info.ptr),
                              static_cast<const uint8_t*>(info.ptr) + length);
    int32_t result = 0;
    {
        py::gil_scoped_release unlocked;
        result = call(static_cast<uint32_t>(copy.size()), copy.data());
    }
    if (result != 0) ThrowCameraError(name, result);
}

// YUYV (height, width, 2) uint8 to top-down BGR (height, width, 3) by the project's conversion.
py::array_t<uint8_t> YuyvToBgr(const py::array_t<uint8_t, py::array::c_style>& yuyv) {
    // ndim comes first because shape(1) and shape(2) exist only for three dimensions. The width
    // must be even since two YUYV pixels share four bytes with one U and one V. A height of 0
    // passes and gives an empty picture.
    if (yuyv.ndim() != 3 || yuyv.shape(2) != 2 || yuyv.shape(1) < 2 || yuyv.shape(1) % 2 != 0) {
        throw py::value_error(
            "a YUYV frame is a uint8 array of shape (height, width, 2) with an "
            "even width of at least 2");
    }
    const auto height = static_cast<int32_t>(yuyv.shape(0));
    const auto width = static_cast<int32_t>(yuyv.shape(1));
    py::array_t<uint8_t> bgr({py::ssize_t{height}, py::ssize_t{width}, py::ssize_t{3}});
    // Both data pointers are taken while the GIL is still held; the argument and the local array
    // keep the memory alive during the conversion.
    ConvertTopDown(height, width, yuyv.data(), bgr.mutable_data());
    return bgr;
}

}  // namespace

// The caller must hold the GIL on entry and keep both buffers alive. For width 640, in_row is 1280
// and out_row 1920, so row 1 is read at offset 1280 and written at 1920.
void ConvertTopDown(int32_t height, int32_t width, const uint8_t* yuyv, uint8_t* bgr) {
    py::gil_scoped_release unlocked;
    // The conversion writes bottom-up bitmaps; one row at a time it writes each row where a
    // top-down array wants it. Widths are even, so rows have no padding (3 x width bytes
    // is what Bgr24RowStride gives for every sensor size; other widths are packed row by row).
    const size_t in_row = size_t(width) * 2, out_row = size_t(width) * 3;
    // Writing straight into the target is allowed only if a converted row is exactly as long as a
    // packed one. With a longer stride each row would spill into the next, and the last one past
    // the end of the array.
    if (Bgr24RowStride(width) == int64_t(out_row)) {
        for (int32_t y = 0; y < height; ++y) {
            ConvertYuv422ToBgr24(1, width, yuyv + in_row * size_t(y), bgr + out_row * size_t(y));
        }
        return;
    }
    // One scratch row takes the full stride, and only its first out_row bytes are copied on, which
    // drops the padding. With a stride rounded up to four bytes, width 6 would give 20 bytes, of
    // which 18 are kept.
    std::vector<uint8_t> row(static_cast<size_t>(Bgr24RowStride(width)));
    for (int32_t y = 0; y < height; ++y) {
        ConvertYuv422ToBgr24(1, width, yuyv + in_row * size_t(y), row.data());
        std::copy_n(row.data(), out_row, bgr + out_row * size_t(y));
    }
}

// Needs the GIL. The tuple becomes the exception's constructor arguments, message first and result
// code second.
void ThrowCameraError(const char* call, int32_t result) {
    // Imported on the first failure and then reused. release() gives up ownership without dropping
    // the reference, so the class stays alive and no destructor touches Python at process exit.
    static py::handle error_type =
        py::module_::import("korvel._errors").attr("CameraError").cast<py::object>().release();
    PyErr_SetObject(
        error_type.ptr(),
        py::make_tuple(std::string(call) + " failed with result " + std::to_string(result), result)
            .ptr());
    throw py::error_already_set();
}

// Already true while open is still inside Korvel_Init, and true until Korvel_Term has returned.
bool IsOpen() {
    return g_open;
}

}  // namespace korvel::python

// The name given here becomes part of the init function Python looks up, so it must match the
// extension's file name.
PYBIND11_MODULE(_korvel, m) {
    using namespace korvel::python;
    m.doc() =
        "Native part of the korvel package: thin bindings over the Korvel_API library. "
        "Use the korvel package instead.";

    m.def("open", &Open, "Korvel_Init; refuses a second open camera in this process.");
    m.def("close", &Close, "Korvel_Term (nothing when not open).");
    m.def("is_open", &IsOpen, "Whether the library is started by this module.");
    m.def("information", &Information, py::arg("selector"),
          "Korvel_GetInformation: 0 status word, 1 watchdog reconnect count.");
    m.def("version", &Version, py::arg("selector"),
          "Korvel_GetVersion: 0 library, 1 driver, 2 firmware; None when it cannot be read.");
    // reset, reconnect and auto_reconnect return the library's result code instead of raising, so
    // the Python caller has to look at it.
    m.def(
        "reset",
        [] {
            py::gil_scoped_release u;
            return Korvel_Reset();
        },
        "Korvel_Reset: asks for a USB port reset.");
    m.def(
        "reconnect",
        [] {
            py::gil_scoped_release u;
            return Korvel_Reconnect();
        },
        "Korvel_Reconnect: asks for a USB port cycle.");
    m.def(
        "auto_reconnect",
        [](uint32_t limit, uint32_t stall_ms) {
            py::gil_scoped_release u;
            return Korvel_AutoReconnect(limit, stall_ms);
        },
        py::arg("limit"), py::arg("stall_timeout_ms"), "Korvel_AutoReconnect.");

    m.def(
        "device_read",
        [](int64_t device, int64_t address, int64_t length) {
            // The library cuts these values to their field widths: device 511 would go out as 255
            // and address 0x12345 as 0x2345. Checking the 64-bit values first raises ValueError
            // instead of reaching another register.
            CheckRange("device", device, 0, 255);
            CheckRange("address", address, 0, 65535);
            return ReadBytes("Korvel_DeviceRead", length, [&](uint8_t* b) {
                return Korvel_DeviceRead(device, address, length, b);
            });
        },
        py::arg("device"), py::arg("address"), py::arg("length"),
        "Korvel_DeviceRead: `length` bytes of a register; CameraError on failure.");
    m.def(
        "device_write",
        [](int64_t device, int64_t address, const py::buffer& data) {
            CheckRange("device", device, 0, 255);
            CheckRange("address", address, 0, 65535);
            WriteBytes("Korvel_DeviceWrite", data, [&](uint32_t n, const uint8_t* b) {
                return Korvel_DeviceWrite(device, address, n, b);
            });
        },
        py::arg("device"), py::arg("address"), py::arg("data"),
        "Korvel_DeviceWrite: bytes to a register; CameraError on failure.");
    m.def(
        "i2c_read",
        [](int64_t slave, int64_t length) {
            // The library drops the top bit of the address, so 0xA1 would reach slave 0x21. Only
            // the seven-bit form is accepted here.
            CheckRange("I2C address", slave, 0, 127);
            return ReadBytes("Korvel_I2CRead", length,
                             [&](uint8_t* b) { return Korvel_I2CRead(slave, length, b); });
        },
        py::arg("slave"), py::arg("length"),
        "Korvel_I2CRead: `length` bytes from an I2C slave; CameraError on failure.");
    m.def(
        "i2c_write",
        [](int64_t slave, const py::buffer& data) {
            CheckRange("I2C address", slave, 0, 127);
            WriteBytes("Korvel_I2CWrite", data,
                       [&](uint32_t n, const uint8_t* b) { return Korvel_I2CWrite(slave, n, b); });
        },
        py::arg("slave"), py::arg("data"),
        "Korvel_I2CWrite: bytes to an I2C slave; CameraError on failure.");
    m.def(
        "eeprom_read",
        [](int64_t eeprom, int64_t address, int64_t length) {
            // Any other number would get -1 from the library; here it raises ValueError before a
            // request is made.
            CheckRange("EEPROM", eeprom, 1, 2);
            CheckRange("address", address, 0, 65535);
            return ReadBytes("Korvel_EEPROMRead", length, [&](uint8_t* b) {
                return Korvel_EEPROMRead(eeprom, address, length, b);
            });
        },
        py::arg("eeprom"), py::arg("address"), py::arg("length"),
        "Korvel_EEPROMRead: `length` bytes of EEPROM 1 or 2; CameraError on failure.");
    m.def(
        "eeprom_write",
        [](int64_t eeprom, int64_t address, const py::buffer& data) {
            CheckRange("EEPROM", eeprom, 1, 2);
            CheckRange("address", address, 0, 65535);
            WriteBytes("Korvel_EEPROMWrite", data, [&](uint32_t n, const uint8_t* b) {
                return Korvel_EEPROMWrite(eeprom, address, n, b);
            });
        },
        py::arg("eeprom"), py::arg("address"), py::arg("data"),
        "Korvel_EEPROMWrite: bytes into EEPROM 1 or 2; CameraError on failure.");
    m.def(
        "device_status",
        [] {
            // Korvel_GetDevStatus takes no length, so the buffer must have room for the whole
            // five-byte block.
            return ReadBytes("Korvel_GetDevStatus", 5,
                             [](uint8_t* b) { return Korvel_GetDevStatus(b); });
        },
        "Korvel_GetDevStatus: the five-byte status block; CameraError on failure.");
    m.def(
        "set_freeze",
        [](int32_t freeze, int32_t size_code) {
            // The library answers 1 to arguments out of range, the same code as for a failed
            // transfer. Checking first lets Python tell ValueError from CameraError.
            CheckRange("freeze", freeze, 0, 1);
            CheckRange("size code", size_code, 0, 3);
            int32_t r = 0;
            {
                py::gil_scoped_release u;
                r = Korvel_SetFreeze(freeze, size_code);
            }
            if (r != 0) ThrowCameraError("Korvel_SetFreeze", r);
        },
        py::arg("freeze"), py::arg("size_code"),
        "Korvel_SetFreeze: freeze (1) or release (0) the picture at a sensor size.");
    m.def(
        "save_settings",
        [] {
            py::gil_scoped_release u;
            return Korvel_SaveSettings();
        },
        "Korvel_SaveSettings: the library result.");
    m.def(
        "save_result",
        [] {
            // Meant for polling, so 2 is an ordinary answer and nothing is raised.
            py::gil_scoped_release u;
            return Korvel_GetSaveResult();
        },
        "Korvel_GetSaveResult: 2 while the camera saves.");
    m.def(
        "start_awb",
        [] {
            py::gil_scoped_release u;
            return Korvel_Start1PushAWB();
        },
        "Korvel_Start1PushAWB: the library result.");
    m.def(
        "awb_result",
        [] {
            // Starting at zero gives the tuple defined values even when the call reports no result
            // yet.
            int32_t red = 0, blue = 0, r = 0;
            {
                py::gil_scoped_release u;
                r = Korvel_Get1PushAWBResult(&red, &blue);
            }
            return py::make_tuple(r, red, blue);
        },
        "Korvel_Get1PushAWBResult: (result, red, blue); result 2 while it runs.");
    m.def("yuyv_to_bgr", &YuyvToBgr, py::arg("yuyv"),
          "Converts a YUYV frame (height, width, 2) to BGR (height, width, 3) by the camera "
          "software's own conversion.");
    m.def(
        "conversion_path",
        [] { return std::string(korvel::ConversionPathName(korvel::GetConversionPath())); },
        "The conversion's implementation on this processor (avx2, sse2, ...).");

    BindSettings(m);
    BindStream(m);
}
