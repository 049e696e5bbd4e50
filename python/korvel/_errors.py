"""The exceptions of the korvel package."""


class KorvelError(Exception):
    """Base of every error the korvel package raises itself."""


class CameraError(KorvelError):
    """The camera or the library refused or did not answer a call.

    ``result`` holds the library's result code (1 failure; for settings that make several
    requests, how many of them failed; -1 an argument the library refused).
    """

    def __init__(self, message: str, result: int = 1) -> None:
        super().__init__(message)
        self.result = result


class DisconnectedError(CameraError):
    """The camera is not connected (unplugged, or not found in time)."""

    def __init__(self, message: str, result: int = 1) -> None:
        super().__init__(message, result)


class CameraInUseError(KorvelError, RuntimeError):
    """A second Camera was opened while one is open: the library serves one camera per
    process."""


class FrameTimeoutError(KorvelError, TimeoutError):
    """No frame came within the time asked for."""


for _error in (KorvelError, CameraError, DisconnectedError, CameraInUseError, FrameTimeoutError):
    _error.__module__ = "korvel"  # as users name them: korvel.CameraError
del _error
