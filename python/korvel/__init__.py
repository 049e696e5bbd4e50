"""korvel: the ZQ880 USB 2.0 camera from Python.

    import korvel

    with korvel.Camera(simulate=True) as cam:   # simulate: the library's built-in camera
        print(cam.versions, cam.gain)
        cam.gain = 12
        frame = cam.grab(size="1080p")
        bgr = frame.bgr()                         # numpy uint8 (1080, 1920, 3)

The library behind it serves one camera per process, so one Camera may be open at a time.
"""

from ._camera import (
    SIZES,
    Camera,
    Frame,
    Stream,
    Versions,
    size_code,
    setting_names,
    yuyv_to_bgr,
)
from ._errors import (
    CameraError,
    CameraInUseError,
    DisconnectedError,
    FrameTimeoutError,
    KorvelError,
)

__all__ = [
    "SIZES",
    "Camera",
    "CameraError",
    "CameraInUseError",
    "DisconnectedError",
    "Frame",
    "FrameTimeoutError",
    "KorvelError",
    "Stream",
    "Versions",
    "setting_names",
    "size_code",
    "yuyv_to_bgr",
]
