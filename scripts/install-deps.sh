#!/usr/bin/env bash
# Installs the Debian 12 packages of ZEB NVR. Runs as root or through sudo.
#   install-deps.sh --run   what building, running and packaging need (scripts/run.sh)
#   install-deps.sh         that and everything the tests, the fuzz targets and the
#                           benchmarks need (scripts/test.sh)
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
RUN_PACKAGES=(
  # toolchain
  cmake ninja-build g++ pkg-config
  # the Debian package (CPack's DEB generator with dpkg-shlibdeps)
  dpkg-dev
  # libraries
  libxml2-dev libxslt1-dev libsqlite3-dev libcurl4-openssl-dev libssl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libcpp-httplib-dev qt6-base-dev libxcb1-dev
  # notifications: the MQTT client
  libmosquitto-dev
  # fonts of the desktop window (Latin texts, the Korean about box)
  fonts-dejavu-core fonts-nanum
)
TEST_PACKAGES=(
  # checks of the tree
  clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # the fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # real peers for the integration tests
  ffmpeg python3 python3-gi gir1.2-gst-rtsp-server-1.0
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  gupnp-tools xvfb procps openssl iproute2
  prometheus
  # MJPEG over HTTP behind Digest authentication, as a real server serves it
  motion
  # the MQTT broker the notification tests publish to
  mosquitto
  # the S3 engine of the archive tests: a one-node Ceph with the RADOS Gateway (curl
  # makes its buckets and is the archive benchmark's reference)
  ceph-mon ceph-osd radosgw ceph-common curl
  # the browser test of the web client (playwright-core from npm drives it)
  chromium
  # the packaging test: systemd-analyze verify on the unit
  systemd
)
case "${1:-}" in
  --run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  "") PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
    # Node.js with npm: Debian's packages only where the machine has none (a Node.js
    # from elsewhere that bundles npm conflicts with Debian's npm package).
    if ! command -v npm >/dev/null 2>&1; then
      PACKAGES+=(nodejs npm)
    fi
    ;;
  *) echo "usage: install-deps.sh [--run]" >&2; exit 2 ;;
esac
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
