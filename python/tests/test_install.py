"""The package as installed: cmake --install into a scratch prefix, imported from there."""

import os
import subprocess
import sys

import pytest


def test_module_imports_and_streams_from_the_installed_tree(tmp_path):
    build = os.environ.get("KORVEL_BUILD_DIR")
    pythondir = os.environ.get("KORVEL_PYTHON_INSTALLDIR")
    if not build or not pythondir:
        pytest.skip("KORVEL_BUILD_DIR/KORVEL_PYTHON_INSTALLDIR not set (run through ctest)")
    prefix = tmp_path / "prefix"
    for component in ("runtime", "python"):
        subprocess.run(["cmake", "--install", build, "--prefix", str(prefix), "--component",
                        component], check=True, capture_output=True, timeout=120)
    env = dict(os.environ, PYTHONPATH=str(prefix / pythondir))
    code = """
import korvel
with korvel.Camera(simulate=True) as cam:
    frame = cam.grab(size="VGA")
    print(korvel.__file__)
    print([l.split()[-1] for l in open("/proc/self/maps") if "libKorvel_API" in l][0])
    print(frame.bgr().shape)
"""
    child = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path,
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    module, library, shape = child.stdout.split("\n")[:3]
    assert module.startswith(str(prefix / pythondir / "korvel"))
    assert library.startswith(str(prefix)), library  # the RPATH finds the installed library
    assert shape == "(480, 640, 3)"
    for stub in ("__init__.pyi", "_korvel.pyi", "py.typed"):
        assert (prefix / pythondir / "korvel" / stub).exists()
