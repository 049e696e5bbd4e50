#!/usr/bin/python3
"""Frames per second and CPU time per frame through the Python module against the C consumer
`korvel stream`, in the same run, on the simulated camera flat out (rate=max).

    /usr/bin/python3 bench/bench_python.py [--build build] [--size 1080p] [--seconds 6]

Each consumer runs in a process of its own on the same library. Both print a line each second;
the CPU time of the whole process (every thread: the simulated camera's producer, the library,
the consumer) and of the main thread (the consumer's loop in both) are read from /proc at the
first and the last of those lines, so start-up (the interpreter, numpy, the simulator's first
pattern) is left out of both. Figures: frames the consumer received a second, frames the camera
completed a second, CPU milliseconds of the process per received and per completed frame (the
simulated camera's producer works for every completed frame), and of the consumer's thread per
received frame. `korvel stream` only counts frames; the module copies each out of the ring into
a numpy array, as any consumer that keeps a frame must; so does the second C consumer
(bench_python_anchor, built with KORVEL_BUILD_BENCH), which is the anchor for the module's own
overhead. Python is run twice: taking each frame (one copy out of the ring into numpy)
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


def cpu_seconds(path):
    fields = open(path).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_sample(pid):
    """CPU seconds of the whole process and of its main thread, the consumer's loop in both
    programs (the library's and the simulated camera's threads are the others)."""
    return cpu_seconds(f"/proc/{pid}/stat"), cpu_seconds(f"/proc/{pid}/task/{pid}/stat")


def measure(argv, env, parse):
    """Runs a consumer; between its first and last per-second line: (seconds, completed,
    received, cpu seconds)."""
    child = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, text=True)
    samples = []
    for line in child.stdout:
        sample = parse(line)
        if sample is not None:
            samples.append((time.monotonic(), cpu_sample(child.pid)) + sample)
    child.wait()
    if child.returncode != 0 or len(samples) < 3:
        sys.exit(f"{argv[0]} failed ({child.returncode}) or printed too few lines")
    (t0, c0, done0, got0), (t1, c1, done1, got1) = samples[0], samples[-1]
    return t1 - t0, done1 - done0, got1 - got0, c1[0] - c0[0], c1[1] - c0[1]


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
    sys.path.insert(0, os.path.join(build, "python"))
    import korvel as module
    size = module.size_code(args.size)
    runs = [
        ("korvel stream (C)", [korvel, "stream", "--size", args.size, "--seconds",
                               str(args.seconds + 1)], parse_korvel),
        ("C, frames copied", [os.path.join(build, "bench", "bench_python_anchor"),
                              str(size), str(args.seconds + 1)], parse_python),
        ("Python, frames", [sys.executable, "-c", PYTHON_CONSUMER, args.size,
                            str(args.seconds + 1), "yuyv"], parse_python),
        ("Python, frames + bgr()", [sys.executable, "-c", PYTHON_CONSUMER, args.size,
                                    str(args.seconds + 1), "bgr"], parse_python),
    ]
    print(f"{args.size}, rate=max, {args.seconds} s each; CPU ms of the whole process per frame "
          f"received and per frame completed, and of the consumer's thread per frame received")
    print(f"{'consumer':24} {'received/s':>10} {'completed/s':>11} {'per recv':>9} {'vs C':>6} "
          f"{'per compl':>9} {'vs C':>6} {'consumer':>9} {'vs C':>6}")
    anchor = None
    for name, argv, parse in runs:
        seconds, completed, received, cpu, consumer = measure(argv, env, parse)
        figures = (cpu / received * 1000, cpu / completed * 1000, consumer / received * 1000)
        anchor = anchor or figures
        print(f"{name:24} {received / seconds:10.1f} {completed / seconds:11.1f} "
              + " ".join(f"{f:9.3f} {f / a:5.2f}x" for f, a in zip(figures, anchor)))


if __name__ == "__main__":
    main()
