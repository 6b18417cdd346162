#!/usr/bin/env bash
# Installs what building and running need, builds the release programs and runs the recorder
# (which starts its companions from the same program folder).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
cmake --preset release
cmake --build --preset release -j "$(nproc)"
exec ./build/release/bin/SandpiperNVR
