"""Frames on the simulated camera: sizes, the test picture, korvel grab's bytes, missed frames,
unplugs, Ctrl-C and other threads during a wait."""

import os
import signal
import struct
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import korvel

from conftest import korvel_tool, run_child

SIZES = [("QXGA", 2048, 1536), ("XGA", 1024, 768), ("VGA", 640, 480), ("1080p", 1920, 1080)]
# The simulated picture's eight bars over the top half, as BGR (see the simulator's picture).
BARS_RGB = [(235, 235, 235), (235, 235, 16), (16, 235, 235), (16, 235, 16),
            (235, 16, 235), (235, 16, 16), (16, 16, 235), (16, 16, 16)]
STAMP_ROWS = 42  # the frame number's box at the top left


def static_rows(height):
    """Rows of the test picture that do not change from frame to frame: below the frame
    number's box and outside the moving square's band."""
    top = height * 9 // 16 - 32
    return np.r_[STAMP_ROWS:top, top + 64:height]


def read_tiff_rgb(path):
    """The pixels of a little-endian, uncompressed, one-strip RGB TIFF (as korvel writes)."""
    data = open(path, "rb").read()
    assert data[:4] == b"II*\0"
    (ifd,) = struct.unpack_from("<I", data, 4)
    (count,) = struct.unpack_from("<H", data, ifd)
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        tags[tag] = value if kind == 4 else value & 0xFFFF
    width, height, offset = tags[256], tags[257], tags[273]
    assert tags[259] == 1 and tags[262] == 2  # no compression, RGB
    return np.frombuffer(data, np.uint8, width * height * 3, offset).reshape(height, width, 3)


@pytest.mark.parametrize("name,width,height", SIZES)
def test_stream_yields_the_test_picture_at_each_size(cam, name, width, height):
    with cam.stream(size=name, timeout=10) as frames:
        first, second = next(frames), next(frames)
    for frame in (first, second):
        assert (frame.width, frame.height) == (width, height)
        assert frame.yuyv.shape == (height, width, 2) and frame.yuyv.dtype == np.uint8
        bgr = frame.bgr()
        assert bgr.shape == (height, width, 3) and bgr.dtype == np.uint8
        row = bgr[height // 4]
        for i, rgb in enumerate(BARS_RGB):
            centre = row[(2 * i + 1) * width // 16].astype(int)
            assert np.abs(centre - rgb[::-1]).max() <= 4, (i, centre)
    assert second.counter > first.counter and second.timestamp > first.timestamp
    assert first.timestamp <= time.monotonic()


@pytest.mark.parametrize("size", [0, "xga", "640x480", 3])
def test_sizes_by_code_name_and_dimensions(size):
    assert korvel.size_code(size) == korvel.size_code(korvel.SIZES[korvel.size_code(size)][1])


@pytest.mark.parametrize("size,error", [(4, ValueError), ("4k", ValueError), (1.0, TypeError)])
def test_unknown_sizes_raise(cam, size, error):
    with pytest.raises(error):
        cam.stream(size=size)


@pytest.mark.parametrize("name,width,height", [SIZES[1], SIZES[3]])
def test_frames_match_korvel_grab(cam, tmp_path, name, width, height):
    tool = korvel_tool()
    env = dict(os.environ, KORVEL_SIMULATE="1")
    for out in ("grab.yuv", "grab.tif"):
        subprocess.run([tool, "grab", "--size", name, "-o", str(tmp_path / out)], env=env,
                       check=True, capture_output=True, timeout=60)
    raw = np.fromfile(tmp_path / "grab.yuv", np.uint8).reshape(height, width, 2)
    tiff_bgr = read_tiff_rgb(tmp_path / "grab.tif")[..., ::-1]
    frame = cam.grab(size=name)
    rows = static_rows(height)
    assert np.array_equal(frame.yuyv[rows], raw[rows])
    bgr = frame.bgr()
    assert np.array_equal(bgr[rows], tiff_bgr[rows])  # korvel's own conversion, byte for byte
    assert np.array_equal(bgr, korvel.yuyv_to_bgr(frame.yuyv))
    assert np.array_equal(korvel.yuyv_to_bgr(raw)[rows], tiff_bgr[rows])


def test_another_thread_runs_while_a_read_waits():
    child = run_child("""
        import threading, time, korvel
        ticks, stop = [], threading.Event()
        def tick():
            while not stop.is_set():
                ticks.append(1)
                time.sleep(0.001)
        with korvel.Camera(simulate="stall=at:500ms,for:60s") as cam:
            with cam.stream(size="VGA") as frames:
                time.sleep(1)
                frames.read(timeout=0.2)  # what came before the stall
                thread = threading.Thread(target=tick)
                thread.start()
                nothing = frames.read(timeout=1)  # no frame comes: a whole second's wait
                stop.set()
                thread.join()
        print("ticks", len(ticks), nothing is None)
    """)
    assert child.returncode == 0, child.stderr
    ticks, none = child.stdout.split()[1:]
    assert int(ticks) > 100 and none == "True", child.stdout


def test_one_stream_at_a_time_and_reads_after_close(cam):
    frames = cam.stream(size="VGA")
    with pytest.raises(korvel.CameraError, match="already running"):
        cam.stream(size="VGA")
    frames.close()
    with pytest.raises(RuntimeError):
        frames.read(timeout=1)
    assert list(frames) == []
    cam.stream(size="VGA").close()


def test_missed_frames_are_reported_at_full_rate():
    child = run_child("""
        import time, korvel
        with korvel.Camera(simulate="rate=max") as cam, cam.stream(size="VGA", timeout=10) as s:
            frames = [next(s)]
            for _ in range(20):
                time.sleep(0.02)  # the camera goes on meanwhile
                frames.append(next(s))
            span = frames[-1].counter - frames[0].counter
            missed = sum(f.missed for f in frames[1:])
            print("span", span, "returned", len(frames) - 1, "missed", missed)
            print("ok", missed > 0 and span == len(frames) - 1 + missed,
                  s.stats["missed"] == missed + frames[0].missed)
    """)
    assert child.returncode == 0, child.stderr
    assert "ok True True" in child.stdout, child.stdout


UNPLUG = """
    import time, korvel
    with korvel.Camera(simulate="unplug=at:1500ms,off:1s,count:1") as cam:
        with cam.stream(size="VGA", on_unplug="{mode}", timeout=20) as frames:
            start = time.monotonic()
            try:
                for frame in frames:
                    if frame.resumed:
                        print("resumed", frame.counter < 50, frame.missed, frames.stats["unplugs"])
                        break
                    if time.monotonic() - start > 15:
                        print("no resume")
                        break
            except korvel.DisconnectedError as error:
                print("raised", error.result, cam.connected)
"""


def test_unplug_waits_for_the_camera_by_default():
    child = run_child(UNPLUG.format(mode="wait"))
    assert child.returncode == 0, child.stderr
    assert "resumed True 0 1" in child.stdout, child.stdout


def test_unplug_raises_when_asked():
    child = run_child(UNPLUG.format(mode="raise"))
    assert child.returncode == 0, child.stderr
    assert "raised 1 False" in child.stdout, child.stdout


@pytest.mark.parametrize("wait", ["frames.read()", "next(iter(frames))", "cam.wait_connected()"])
def test_ctrl_c_interrupts_a_wait(wait):
    # A stall keeps the simulated camera from sending frames; an unplug keeps it away.
    scenario = "unplug=at:1s,off:60s" if "connected" in wait else "stall=at:1s,for:60s"
    code = f"""
        import sys, time, korvel
        with korvel.Camera(simulate="{scenario}") as cam, cam.stream(size="VGA") as frames:
            time.sleep(1.5)
            frames.read(timeout=0.5)  # takes what came before the stall
            try:
                print("waiting", flush=True)
                {wait}
                print("returned")
            except KeyboardInterrupt:
                print("interrupted", flush=True)
    """
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "waiting"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
    finally:
        child.kill()
    assert child.returncode == 0, err
    assert out.strip() == "interrupted"
