"""Settings, registers and the one-camera rule on the simulated camera."""

import ast
import os

import pytest

import korvel
from korvel import _korvel

from conftest import run_child

# One value per setting, away from the simulated camera's power-on value, so that a setting
# that is not sent (or read from the wrong place) shows.
ROUND_TRIP = [
    ("shutter_speed", 200),
    ("gain", 37),
    ("sharpness", 5),
    ("auto_contrast", 2),
    ("color_density", 100),
    ("wb", (40, 210)),
    ("awb", 2),
    ("ae", 0),
    ("ae_target", 77),
    ("backlighting", 1),
    ("agc", 1),
    ("flickerless", 2),
    ("mirror", (1, 0)),
    ("still_count", 7),
    ("still_timer", 9),
    ("still_select", 3),
    ("trig_mode", 2),
    ("dvi_resolution", 3),
]


@pytest.fixture(scope="module", autouse=True)
def power_on_values(cam):
    """Puts back what the camera held at the start, for the modules after this one (the
    simulated camera keeps its settings from one Camera to the next within a process)."""
    settings = {name: getattr(cam, name) for name in korvel.setting_names()}
    triggers = {n: cam.trig_setting(n) for n in range(4)}
    yield
    for name, value in settings.items():
        setattr(cam, name, value)
    for n, values in triggers.items():
        cam.set_trig_setting(n, *values)


def test_round_trip_table_covers_every_setting():
    assert sorted(name for name, _ in ROUND_TRIP) == sorted(korvel.setting_names())


@pytest.mark.parametrize("name,value", ROUND_TRIP)
def test_setting_round_trips_through_the_camera(cam, name, value):
    before = getattr(cam, name)
    assert before != value, "pick a value the camera does not already hold"
    setattr(cam, name, value)
    assert getattr(cam, name) == value
    assert cam.get_setting(name.replace("_", "-")) == value


def test_trig_setting_round_trips(cam):
    cam.set_trig_setting(2, 11, 22, 33)
    assert cam.trig_setting(2) == (11, 22, 33)
    assert cam.trig_setting(1) != (11, 22, 33)


BAD = [
    ("gain", 67, ValueError, "0 to 66"),
    ("gain", -1, ValueError, "0 to 66"),
    ("gain", 2**40, ValueError, "0 to 66"),
    ("color_density", 0, ValueError, "1 to 127"),
    ("wb", (256, 0), ValueError, "0 to 255"),
    ("wb", (1, 2, 3), ValueError, "wb"),
    ("mirror", 1, TypeError, "2 whole numbers"),
    ("gain", (1,), TypeError, "one whole number"),
    ("gain", 1.0, TypeError, "whole numbers"),
    ("gain", "5", TypeError, "whole numbers"),
    ("shutter_speed", None, TypeError, "whole numbers"),
    ("wb", (1, 2.5), TypeError, "whole numbers"),
]


@pytest.mark.parametrize("name,value,error,words", BAD)
def test_bad_value_raises_before_anything_is_sent(cam, monkeypatch, name, value, error, words):
    sent = []
    monkeypatch.setattr(_korvel, "send_setting", lambda *a: sent.append(a) or 0)
    before = getattr(cam, name)
    with pytest.raises(error, match=words):
        setattr(cam, name, value)
    assert sent == []
    assert getattr(cam, name) == before


def test_bad_trig_setting_is_not_sent(cam, monkeypatch):
    sent = []
    monkeypatch.setattr(_korvel, "send_setting", lambda *a: sent.append(a) or 0)
    with pytest.raises(ValueError, match="0 to 3"):
        cam.set_trig_setting(4, 0, 0, 0)
    with pytest.raises(TypeError):
        cam.set_trig_setting(1, 0, "0", 0)
    assert sent == []


def test_stub_names_every_setting_property():
    # The type stub is written by hand; the catalogue is the one place the names come from.
    stub = os.path.join(os.path.dirname(korvel.__file__), "__init__.pyi")
    tree = ast.parse(open(stub).read())
    camera = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Camera")
    annotated = [n.target.id for n in camera.body if isinstance(n, ast.AnnAssign)]
    assert sorted(annotated) == sorted(korvel.setting_names())
    assert os.path.exists(os.path.join(os.path.dirname(korvel.__file__), "py.typed"))


def test_register_round_trip(cam):
    cam.write_register(1, 0x40, b"\x12\x34")
    assert cam.read_register(1, 0x40, 2) == b"\x12\x34"


def test_eeprom_round_trip(cam):
    cam.write_eeprom(2, 0x100, bytes(range(16)))
    assert cam.read_eeprom(2, 0x100, 16) == bytes(range(16))


@pytest.mark.parametrize("call,error", [
    (lambda c: c.read_register(256, 0, 1), ValueError),
    (lambda c: c.read_register(0, 65536, 1), ValueError),
    (lambda c: c.read_register(0, 0, 65536), ValueError),
    (lambda c: c.read_register(0, 0, -1), ValueError),
    (lambda c: c.read_register(-1, 0, 1), ValueError),
    (lambda c: c.read_eeprom(3, 0, 1), ValueError),
    (lambda c: c.read_i2c(128, 1), ValueError),
    (lambda c: c.write_register(1, 0, "text"), TypeError),
    (lambda c: c.write_eeprom(1, 0, bytes(65536)), ValueError),
])
def test_bad_register_arguments_raise(cam, call, error):
    with pytest.raises(error):
        call(cam)


def test_save_and_one_push_white_balance():
    # In a child: what the camera saves outlives the Camera in this process.
    child = run_child("""
        import korvel
        with korvel.Camera(simulate=True) as cam:
            cam.sharpness = 9
            cam.save_settings()
            red, blue = cam.one_push_white_balance()
            print("ok", 0 <= red <= 255 and 0 <= blue <= 255, cam.sharpness)
    """)
    assert child.returncode == 0, child.stderr
    assert "ok True 9" in child.stdout


def test_info_and_versions(cam):
    assert cam.connected and cam.wait_connected(0)
    info = cam.info()
    assert info["connected"] and info["library_version"] == cam.versions.library == 0x00010001
    assert cam.versions.firmware is not None


def test_second_camera_is_refused(cam):
    with pytest.raises(korvel.CameraInUseError, match="one camera per process"):
        korvel.Camera(simulate=True)
    assert cam.connected  # the refused one did not end the library under the open one


def test_camera_that_does_not_answer_raises_camera_error():
    child = run_child("""
        import korvel
        with korvel.Camera(simulate="fail-control=every:2") as cam:
            try:
                for _ in range(4):
                    cam.gain = 5
            except korvel.CameraError as error:
                print("result", error.result)
    """)
    assert child.returncode == 0, child.stderr
    assert "result 1" in child.stdout


def test_closed_camera_refuses_calls():
    child = run_child("""
        import korvel
        cam = korvel.Camera(simulate=True)
        cam.close()
        cam.close()
        try:
            cam.gain
        except korvel.CameraError:
            print("refused")
        with korvel.Camera(simulate=True) as again:  # the library starts once more
            print("again", again.connected)
    """)
    assert child.returncode == 0, child.stderr
    assert "refused" in child.stdout and "again True" in child.stdout
