#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and run.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  clang libclang-rt-14-dev clang-format \
  libusb-1.0-0-dev umockdev libumockdev-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libturbojpeg0-dev libtiff-dev libpng-dev libswscale-dev libavutil-dev libyuv-dev \
  qt6-base-dev xvfb xauth x11-utils imagemagick fonts-dejavu-core libcli11-dev \
  ffmpeg \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev \
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly \
  gstreamer1.0-libav gstreamer1.0-rtsp gstreamer1.0-x \
  dpkg-dev file desktop-file-utils appstream libxml2-utils groff-base >/dev/null
# The Python module (python/): built against Debian's python3 and numpy, tested with pytest.
$SUDO apt-get install -y -qq --no-install-recommends \
  pybind11-dev python3-dev python3-numpy python3-pytest >/dev/null
