#!/usr/bin/env bash
# Installs what building needs, builds the release programs and makes the Debian
# package build/release/zeb-nvr_<version>_<arch>.deb (install: apt install ./<file>).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target package
ls build/release/zeb-nvr_*.deb
