"""Camera, Stream and the settings properties, over the native module korvel._korvel."""

from __future__ import annotations

import atexit
import operator
import os
import threading
import time
import weakref
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

from . import _korvel
from ._errors import CameraError, CameraInUseError, DisconnectedError, FrameTimeoutError

Frame = _korvel.Frame
yuyv_to_bgr = _korvel.yuyv_to_bgr

# The sensor sizes as `korvel` takes them: (code, name, width, height).
SIZES: Tuple[Tuple[int, str, int, int], ...] = _korvel.sensor_sizes()

_STATUS_NOT_CONNECTED = 4
_STATUS_STREAMING = 16
_STATUS_RECONNECT_EXHAUSTED = 64
_SAVE_RUNNING = 2  # Korvel_GetSaveResult while the camera saves
_AWB_RUNNING = 2  # Korvel_Get1PushAWBResult while one-push white balance runs
_POLL = 0.02  # seconds between looks at the camera in the waits below


def size_code(size: Union[int, str]) -> int:
    """The sensor size code (0 to 3) of a code, a name ("QXGA", "XGA", "VGA", "1080p", any
    case) or "WxH" ("1920x1080"), as ``korvel --size`` takes them."""
    if isinstance(size, bool) or not isinstance(size, (int, str)):
        raise TypeError(f"size must be a code or a name, not {type(size).__name__}")
    code = _korvel.parse_size(str(size))
    if code is None:
        raise ValueError(f"unknown size {size!r}; sizes: " + ", ".join(
            f"{code} {name} {width}x{height}" for code, name, width, height in SIZES))
    return code


class Versions(NamedTuple):
    """Version words as the library reports them (``korvel info`` prints them in hex); driver
    and firmware are None while the camera is not connected."""

    library: int
    driver: Optional[int]
    firmware: Optional[int]


_CATALOGUE: List[Dict[str, Any]] = _korvel.settings()
_BY_NAME: Dict[str, Dict[str, Any]] = {s["name"]: s for s in _CATALOGUE}
# Settings read and written as methods rather than properties (a value per trigger number).
_METHOD_SETTINGS = ("trig-setting",)


def setting_names() -> List[str]:
    """The settings available as Camera properties, as ``korvel get`` names them but with
    underscores for hyphens."""
    return [s["name"].replace("-", "_") for s in _CATALOGUE if s["name"] not in _METHOD_SETTINGS]


def _as_int(value: Any, what: str) -> int:
    # Integers and what stands for one (bool, numpy integers); never floats or strings.
    if isinstance(value, (float, str, bytes)):
        raise TypeError(f"{what} takes whole numbers, not {type(value).__name__} {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{what} takes whole numbers, not {type(value).__name__}") from None


def _checked_values(name: str, value: Any) -> List[int]:
    """The values to send for setting `name`, or TypeError/ValueError before anything is sent."""
    setting = _BY_NAME[name]
    count = len(setting["values"])
    if count == 1:
        if isinstance(value, (tuple, list)):
            raise TypeError(f"{name} takes one whole number, not a {type(value).__name__}")
        values = [_as_int(value, name)]
    else:
        if not isinstance(value, (tuple, list)):
            raise TypeError(f"{name} takes {count} whole numbers as a tuple "
                            f"({setting['meaning']}), not {type(value).__name__}")
        values = [_as_int(v, name) for v in value]
    # Ranges are checked on Python's integers first: a value beyond 32 bits is out of range,
    # not a type error.
    if len(values) == count and any(not -2**31 <= v < 2**31 for v in values):
        raise ValueError(f"{name}: {value!r} is out of range; {setting['description']}")
    problem = _korvel.check_setting(name, values)
    if problem:
        raise ValueError(problem)
    return values


def _setting_property(name: str) -> property:
    setting = _BY_NAME[name]
    single = len(setting["values"]) == 1
    ranges = ", ".join(f"{lo} to {hi}" for lo, hi in setting["values"])

    def getter(self: "Camera") -> Any:
        return self.get_setting(name)

    def setter(self: "Camera", value: Any) -> None:
        self.set_setting(name, value)

    kind = "int" if single else f"tuple of {len(setting['values'])} ints"
    doc = (f"The camera's {name} setting ({kind}: {setting['meaning'] or 'value'}; "
           f"{ranges}). Reading asks the camera; None when it holds a pattern with no value. "
           f"Setting checks the value first (ValueError naming the range, TypeError for a "
           f"non-integer), then sends it; CameraError when the camera does not take it.")
    return property(getter, setter, doc=doc)


class Stream:
    """A running stream of frames; an iterator and a context manager.

    Each item is a Frame (``.yuyv``, ``.bgr()``, ``.counter``, ``.timestamp``, ``.missed``,
    ``.resumed``). Frames the reader could not return whole are dropped, never given torn.
    Leaving the with-block, close() or closing the Camera stops the stream.
    """

    def __init__(self, camera: "Camera", code: int, on_unplug: str,
                 timeout: Optional[float], buffers: int) -> None:
        if on_unplug not in ("wait", "raise"):
            raise ValueError("on_unplug must be 'wait' (go on when the camera is back) or 'raise'")
        self._camera = camera
        self._raise = on_unplug == "raise"
        self._timeout = timeout
        self.size_code = code
        self._native = _korvel.Stream(code, buffers)

    @property
    def width(self) -> int:
        """Frame width in pixels."""
        return self._native.width

    @property
    def height(self) -> int:
        """Frame height in pixels."""
        return self._native.height

    @property
    def stats(self) -> Dict[str, int]:
        """Counts so far: frames returned, frames missed (never returned), torn copies dropped,
        frames of the wrong size (short transfers) dropped, unplugs waited through."""
        n = self._native
        return {"frames": n.frames, "missed": n.missed, "torn": n.torn,
                "wrong_size": n.wrong_size, "unplugs": n.unplugs}

    def read(self, timeout: Optional[float] = None) -> Optional[Frame]:
        """The next whole frame, or None when `timeout` seconds pass first (None: wait as long
        as it takes). The GIL is released while waiting; Ctrl-C ends the wait with
        KeyboardInterrupt. With on_unplug='raise', an unplug raises DisconnectedError."""
        if timeout is not None and timeout < 0:
            raise ValueError("timeout must be 0 or more seconds, or None")
        return self._native.next(-1.0 if timeout is None else float(timeout), self._raise)

    def __iter__(self) -> Iterator[Frame]:
        return self

    def __next__(self) -> Frame:
        if not self._native.running:
            raise StopIteration
        frame = self.read(self._timeout)
        if frame is None:
            raise FrameTimeoutError(f"no frame within {self._timeout} s")
        return frame

    def close(self) -> None:
        """Stops the stream (a read waiting in another thread ends with RuntimeError)."""
        self._native.close()
        self._camera._stream_closed(self)

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class Camera:
    """The camera: starts the library on open (Korvel_Init) and ends it on close (Korvel_Term).

        with korvel.Camera() as cam: ...

    simulate: None leaves KORVEL_SIMULATE as the environment has it; True picks the library's
    simulated camera, a string a simulated scenario ("unplug=every:5s,off:1s", or a scenario
    file's path), False the camera on USB. device: a bus and port path as ``korvel list`` prints
    it ("1-4.2"), for several cameras on USB. timeout: seconds to wait for the camera to appear
    on open (DisconnectedError when it does not; 0: do not wait).

    One Camera may be open per process (CameraInUseError otherwise). Every camera setting is a
    property named as ``korvel get`` names it, hyphens as underscores (``cam.shutter_speed``).
    """

    _lock = threading.Lock()

    def __init__(self, simulate: Union[bool, str, None] = None, device: Optional[str] = None,
                 timeout: float = 5.0) -> None:
        self._open = False
        self._stream: Optional[Stream] = None
        if simulate is not None and not isinstance(simulate, (bool, str)):
            raise TypeError("simulate takes True, False, a scenario string or None")
        if device is not None and not isinstance(device, str):
            raise TypeError("device takes a bus and port path such as '1-4.2'")
        if isinstance(simulate, str) and ("\0" in simulate or not simulate.strip()):
            raise ValueError("simulate takes a non-empty scenario")
        if device is not None and ("\0" in device or not device.strip()):
            raise ValueError("device takes a bus and port path such as '1-4.2'")
        environment = {}
        if simulate is not None:
            environment["KORVEL_SIMULATE"] = ("1" if simulate else "0") if isinstance(
                simulate, bool) else simulate
        if device is not None:
            environment["KORVEL_DEVICE"] = device
        with Camera._lock:
            if _korvel.is_open():
                raise CameraInUseError(
                    "a korvel.Camera is already open in this process: the library serves one "
                    "camera per process; close the other Camera first")
            # The library reads these once, in Korvel_Init; the process's environment is put
            # back afterwards so that programs it starts later do not inherit them.
            saved = {k: os.environ.get(k) for k in environment}
            os.environ.update(environment)
            try:
                try:
                    _korvel.open()
                except RuntimeError as error:
                    raise CameraInUseError(str(error)) from None
            finally:
                for key, value in saved.items():
                    if value is None:
                        os.environ.pop(key, None)
                    else:
                        os.environ[key] = value
            self._open = True
        # An interpreter that exits with the camera open still stops the stream and the library
        # before its own teardown (their threads would otherwise outlive the objects they use).
        atexit.register(_close_at_exit, weakref.ref(self))
        try:
            found = not timeout or self.wait_connected(timeout)
        except BaseException:  # Ctrl-C while waiting: no half-open camera is left behind
            self.close()
            raise
        if not found:
            self.close()
            raise DisconnectedError(f"no camera connected within {timeout} s")

    # -- life -------------------------------------------------------------------------------

    def close(self) -> None:
        """Stops a running stream and ends the library (Korvel_Term). Safe to call twice."""
        if not self._open:
            return
        if self._stream is not None:
            self._stream.close()
        with Camera._lock:
            _korvel.close()
            self._open = False
        atexit.unregister(_close_at_exit)

    def __enter__(self) -> "Camera":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def _check_open(self) -> None:
        if not self._open:
            raise CameraError("the camera is closed")

    # -- connection and identity ------------------------------------------------------------

    @property
    def connected(self) -> bool:
        """Whether the camera is on the bus and opened by the library now."""
        self._check_open()
        return not _korvel.information(0) & _STATUS_NOT_CONNECTED

    def wait_connected(self, timeout: Optional[float] = None) -> bool:
        """Waits up to `timeout` seconds (None: without limit) for the camera; whether it is
        connected. Other threads run meanwhile; Ctrl-C ends the wait."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self.connected:
            if deadline is not None and time.monotonic() >= deadline:
                return False
            time.sleep(_POLL)
        return True

    @property
    def versions(self) -> Versions:
        """Library, driver and firmware version words (the last two None while unplugged)."""
        self._check_open()
        return Versions(_korvel.version(0) or 0, _korvel.version(1), _korvel.version(2))

    def info(self) -> Dict[str, Any]:
        """The connection, versions and status word, as ``korvel info`` reports them."""
        self._check_open()
        status = _korvel.information(0)
        versions = self.versions
        return {
            "connected": not status & _STATUS_NOT_CONNECTED,
            "streaming": bool(status & _STATUS_STREAMING),
            "reconnect_exhausted": bool(status & _STATUS_RECONNECT_EXHAUSTED),
            "status": status,
            "reconnects": _korvel.information(1),
            "library_version": versions.library,
            "driver_version": versions.driver,
            "firmware_version": versions.firmware,
        }

    def reset(self) -> None:
        """Asks for a USB port reset of the camera."""
        self._check_open()
        _korvel.reset()

    def reconnect(self) -> None:
        """Asks for a USB port cycle: the camera drops off the bus and comes back."""
        self._check_open()
        _korvel.reconnect()

    # -- settings ---------------------------------------------------------------------------

    def get_setting(self, name: str) -> Any:
        """A setting by its ``korvel get`` name ("shutter-speed"; underscores work too): an
        int, a tuple for settings of several values, None for a pattern with no value."""
        self._check_open()
        name = name.replace("_", "-")
        if name not in _BY_NAME or name in _METHOD_SETTINGS:
            raise KeyError(f"no setting {name!r}; settings: {', '.join(setting_names())}")
        result, groups, unknown = _korvel.read_setting(name)
        if result != 0:
            raise CameraError(f"reading {name} failed with result {result}", result)
        if unknown or not groups:
            return None
        values = groups[0]
        return values[0] if len(values) == 1 else tuple(values)

    def set_setting(self, name: str, value: Any) -> None:
        """Sets a setting by name after checking the value (ValueError, TypeError)."""
        self._check_open()
        name = name.replace("_", "-")
        if name not in _BY_NAME or name in _METHOD_SETTINGS:
            raise KeyError(f"no setting {name!r}; settings: {', '.join(setting_names())}")
        self._send(name, _checked_values(name, value))

    def _send(self, name: str, values: Sequence[int]) -> None:
        result = _korvel.send_setting(name, list(values))
        if result != 0:
            raise CameraError(f"setting {name} to {' '.join(map(str, values))} failed with "
                              f"result {result}", result)

    def trig_setting(self, number: int) -> Tuple[int, int, int]:
        """The trigger setting `number`: its three values (a, b, c)."""
        self._check_open()
        number = _as_int(number, "trig-setting number")
        lo, hi = _BY_NAME["trig-setting"]["values"][0]
        if not lo <= number <= hi:
            raise ValueError(f"trig-setting number {number} is out of range ({lo} to {hi})")
        result, groups, _ = _korvel.read_setting("trig-setting")
        if result != 0:
            raise CameraError(f"reading trig-setting failed with result {result}", result)
        for group in groups:
            if group and group[0] == number:
                return (group[1], group[2], group[3])
        raise CameraError(f"the camera reported no trig-setting {number}", 1)

    def set_trig_setting(self, number: int, a: int, b: int, c: int) -> None:
        """Sets trigger setting `number` to (a, b, c), checked first."""
        self._check_open()
        self._send("trig-setting", _checked_values("trig-setting", (number, a, b, c)))

    def save_settings(self, timeout: float = 30.0) -> None:
        """Makes the camera keep its settings over power-off, and waits for it to finish."""
        self._check_open()
        result = _korvel.save_settings()
        if result != 0:
            raise CameraError(f"save failed with result {result}", result)
        deadline = time.monotonic() + timeout
        while _korvel.save_result() == _SAVE_RUNNING:
            if time.monotonic() >= deadline:
                raise CameraError(f"the camera was still saving after {timeout} s", 2)
            time.sleep(_POLL)

    def one_push_white_balance(self, timeout: float = 10.0) -> Tuple[int, int]:
        """Runs one-push white balance and returns the (red, blue) it found."""
        self._check_open()
        result = _korvel.start_awb()
        if result != 0:
            raise CameraError(f"one-push white balance failed with result {result}", result)
        deadline = time.monotonic() + timeout
        while True:
            result, red, blue = _korvel.awb_result()
            if result != _AWB_RUNNING:
                break
            if time.monotonic() >= deadline:
                raise CameraError(f"one-push white balance did not end within {timeout} s", 2)
            time.sleep(_POLL)
        if result != 0:
            raise CameraError(f"one-push white balance failed with result {result}", result)
        return red, blue

    # -- registers, I2C, EEPROM -------------------------------------------------------------

    def read_register(self, device: int, address: int, length: int = 1) -> bytes:
        """Reads `length` bytes from register `address` (0 to 65535) of `device` (0 to 255)."""
        self._check_open()
        return _korvel.device_read(device, address, length)

    def write_register(self, device: int, address: int, data: Union[bytes, bytearray]) -> None:
        """Writes bytes to register `address` of `device`."""
        self._check_open()
        _korvel.device_write(device, address, data)

    def read_i2c(self, slave: int, length: int) -> bytes:
        """Reads `length` bytes from the I2C slave (7-bit address)."""
        self._check_open()
        return _korvel.i2c_read(slave, length)

    def write_i2c(self, slave: int, data: Union[bytes, bytearray]) -> None:
        """Writes bytes to the I2C slave (7-bit address), passed as they stand."""
        self._check_open()
        _korvel.i2c_write(slave, data)

    def read_eeprom(self, eeprom: int, address: int, length: int) -> bytes:
        """Reads `length` bytes of EEPROM 1 or 2 from `address`."""
        self._check_open()
        return _korvel.eeprom_read(eeprom, address, length)

    def write_eeprom(self, eeprom: int, address: int, data: Union[bytes, bytearray]) -> None:
        """Writes bytes into EEPROM 1 or 2 at `address`."""
        self._check_open()
        _korvel.eeprom_write(eeprom, address, data)

    def device_status(self) -> bytes:
        """The camera's five-byte status block (byte 2 is 1 when stills are ready)."""
        self._check_open()
        return _korvel.device_status()

    # -- frames -----------------------------------------------------------------------------

    def stream(self, size: Union[int, str] = "1080p", on_unplug: str = "wait",
               timeout: Optional[float] = None, buffers: int = 8) -> Stream:
        """Starts streaming frames of `size` (a code, name or "WxH"). Use as a context manager
        and iterate it. on_unplug: 'wait' goes on when the camera is back (the first frame then
        has ``resumed`` set), 'raise' raises DisconnectedError. timeout: seconds an iteration
        may wait for a frame before FrameTimeoutError (None: no limit). buffers: the ring's
        slots (2 to 128)."""
        self._check_open()
        code = size_code(size)
        if self._stream is not None:
            raise CameraError("a stream is already running; close it first", 1)
        if not self.connected:
            raise DisconnectedError("the camera is not connected")
        self._stream = Stream(self, code, on_unplug, timeout, buffers)
        return self._stream

    def grab(self, size: Union[int, str] = "1080p", timeout: float = 5.0) -> Frame:
        """One frame of `size` (starts and stops a stream)."""
        with self.stream(size, on_unplug="raise") as frames:
            frame = frames.read(timeout)
        if frame is None:
            raise FrameTimeoutError(f"no frame within {timeout} s")
        return frame

    def _stream_closed(self, stream: Stream) -> None:
        if self._stream is stream:
            self._stream = None


def _close_at_exit(camera: "weakref.ref[Camera]") -> None:
    opened = camera()
    if opened is not None:
        opened.close()


for _setting in _CATALOGUE:
    if _setting["name"] not in _METHOD_SETTINGS:
        setattr(Camera, _setting["name"].replace("-", "_"), _setting_property(_setting["name"]))
del _setting
