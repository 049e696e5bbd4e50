// The camera's settings for Python, straight from the settings catalogue (common/camera_settings):
// the names `korvel get` prints, what each takes, the check before anything is sent, and the
// library calls that send and read them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "camera_settings/camera_settings.h"

namespace py = pybind11;

namespace korvel::python {

namespace {

// Turns the catalogue's null result for an unknown name into a Python KeyError, so the bindings
// that take a name can use the returned reference without a check of their own.
const CameraSetting& Find(const std::string& name) {
    const CameraSetting* setting = FindCameraSetting(name);
    if (setting == nullptr) throw py::key_error("no camera setting named " + name);
    return *setting;
}

}  // namespace

// Each call builds new Python lists, dicts and tuples from the catalogue, so a caller that changes
// a result changes only its own copy.
void BindSettings(py::module_& m) {
    m.def(
        "settings",
        [] {
            py::list out;
            for (const CameraSetting& s : CameraSettings()) {
                py::list ranges;
                for (const ValueRange& r : s.values) ranges.append(py::make_tuple(r.min, r.max));
                py::dict entry;
                entry["name"] = s.name;
                entry["values"] = ranges;
                entry["meaning"] = s.meaning;
                entry["description"] = DescribeSetting(s);
                out.append(entry);
            }
            return out;
        },
        "The settings catalogue: one dict (name, values as (min, max) pairs, meaning, "
        "description) per setting, in `korvel get` order.");
    m.def(
        "check_setting",
        [](const std::string& name, const std::vector<int32_t>& values) {
            // An unknown name raises KeyError here, while values that don't fit come back as
            // message text, so callers have two kinds of failure to handle.
            return CheckSettingValues(Find(name), values);
        },
        py::arg("name"), py::arg("values"),
        "Empty when the values fit the setting, else a message naming what it takes.");
    m.def(
        "send_setting",
        [](const std::string& name, const std::vector<int32_t>& values) {
            const CameraSetting& s = Find(name);
            // The arguments are already C++ copies and the name is looked up, so the send touches
            // no Python object and other threads can run meanwhile. No value check happens in this
            // binding; check_setting has to be called first.
            py::gil_scoped_release unlocked;
            return s.write(values);
        },
        py::arg("name"), py::arg("values"),
        "Sends checked values; the library result (0 = written).");
    m.def(
        "read_setting",
        [](const std::string& name) {
            const CameraSetting& s = Find(name);
            SettingReading reading;
            {
                // The inner block ends before the tuple is built, because creating Python objects
                // needs the GIL back. That is also why the reading is declared outside it.
                py::gil_scoped_release unlocked;
                reading = s.read();
            }
            return py::make_tuple(reading.result, reading.groups, reading.unknown);
        },
        py::arg("name"), "Reads a setting: (result, groups of values, unknown-pattern text).");
    m.def(
        "sensor_sizes",
        [] {
            py::list out;
            for (const SensorSize& s : SensorSizes()) {
                out.append(py::make_tuple(s.code, s.name, s.width, s.height));
            }
            return py::tuple(out);
        },
        "The sensor sizes: (code, name, width, height) each.");
    m.def(
        "parse_size",
        [](const std::string& text) -> py::object {
            const std::optional<int32_t> code = ParseSensorSize(text);
            // Tests whether a code is present, not its value: size code 0 is valid and returns 0.
            // Python callers must therefore compare with None rather than test for truth.
            if (!code) return py::none();
            return py::int_(*code);
        },
        py::arg("text"), "The size code of a code, name or WxH text as korvel takes it; None.");
}

}  // namespace korvel::python
