#!/usr/bin/python3
"""Frames per second and CPU time per frame through the Python module against the C consumer
`korvel stream`, in the same run, on the simulated camera flat out (rate=max).

    /usr/bin/python3 bench/bench_python.py [--build build] [--size 1080p] [--seconds 6]

Each consumer runs in a process of its own on the same library. Both print a line each second;
the CPU time of the whole process (every thread: the simulated camera's producer, the library,
the consumer) is read from /proc at the first and the last of those lines, so start-up (the
interpreter, numpy, the simulator's first pattern) is left out of both. Figures: frames the
consumer received a second, frames the camera completed a second, and CPU milliseconds per
received frame. Python is run twice: taking each frame (one copy out of the ring into numpy)
and converting each to BGR as well.
"""

import argparse
import os
import subprocess
import sys
import time

PYTHON_CONSUMER = r"""
import sys, time, korvel
size, seconds, convert = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "bgr"
with korvel.Camera() as cam, cam.stream(size=size) as frames:
    start = tick = time.monotonic()
    received = 0
    for frame in frames:
        if convert:
            frame.bgr()
        received += 1
        now = time.monotonic()
        if now - tick >= 1:
            tick += 1
            print(f"tick completed {frame.counter} received {received}", flush=True)
            if tick - start >= seconds:
                break
"""


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(argv, env, parse):
    """Runs a consumer; between its first and last per-second line: (seconds, completed,
    received, cpu seconds)."""
    child = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, text=True)
    samples = []
    for line in child.stdout:
        sample = parse(line)
        if sample is not None:
            samples.append((time.monotonic(), cpu_seconds(child.pid)) + sample)
    child.wait()
    if child.returncode != 0 or len(samples) < 3:
        sys.exit(f"{argv[0]} failed ({child.returncode}) or printed too few lines")
    (t0, c0, done0, got0), (t1, c1, done1, got1) = samples[0], samples[-1]
    return t1 - t0, done1 - done0, got1 - got0, c1 - c0


def parse_korvel(line):
    # "  3s  completed 2140  right size 2001  701.0 frames/s"
    words = line.split()
    if len(words) >= 6 and words[0].endswith("s") and words[1] == "completed":
        return int(words[2]), int(words[5])
    return None


def parse_python(line):
    words = line.split()
    if words[:2] == ["tick", "completed"]:
        return int(words[2]), int(words[4])
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", default="1080p")
    parser.add_argument("--seconds", type=int, default=6)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    env = dict(os.environ, KORVEL_SIMULATE="rate=max", PYTHONPATH=os.path.join(build, "python"))
    korvel = os.path.join(build, "tools", "korvel", "korvel")
    runs = [
        ("korvel stream (C)", [korvel, "stream", "--size", args.size, "--seconds",
                               str(args.seconds + 1)], parse_korvel),
        ("Python, frames", [sys.executable, "-c", PYTHON_CONSUMER, args.size,
                            str(args.seconds + 1), "yuyv"], parse_python),
        ("Python, frames + bgr()", [sys.executable, "-c", PYTHON_CONSUMER, args.size,
                                    str(args.seconds + 1), "bgr"], parse_python),
    ]
    print(f"{args.size}, rate=max, {args.seconds} s each, CPU of the whole process")
    print(f"{'consumer':24} {'received/s':>11} {'completed/s':>12} {'CPU ms/frame':>13} "
          f"{'vs C':>6}")
    anchor = None
    for name, argv, parse in runs:
        seconds, completed, received, cpu = measure(argv, env, parse)
        per_frame = cpu / received * 1000
        anchor = anchor or per_frame
        print(f"{name:24} {received / seconds:11.1f} {completed / seconds:12.1f} "
              f"{per_frame:13.3f} {per_frame / anchor:5.2f}x")


if __name__ == "__main__":
    main()
