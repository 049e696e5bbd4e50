"""Shared pieces of the korvel module's tests: the simulated camera, and children for the
tests that need a library of their own (the library is one per process)."""

import os
import subprocess
import sys
import textwrap

import pytest

import korvel


@pytest.fixture(scope="module")
def cam():
    """The plain simulated camera, one per test module."""
    with korvel.Camera(simulate=True) as camera:
        yield camera


def run_child(code, timeout=60, **popen):
    """Runs `code` in a fresh interpreter (this one, with this PYTHONPATH and preload) and
    returns the finished process, its output as text."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout, env=os.environ.copy(), **popen)


def korvel_tool():
    tool = os.environ.get("KORVEL_TOOL")
    if not tool or not os.access(tool, os.X_OK):
        pytest.skip("KORVEL_TOOL does not name the built korvel program (run through ctest)")
    return tool
