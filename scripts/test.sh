#!/usr/bin/env bash
# Installs what the build needs, checks that every include is of a declared target,
# builds everything from nothing with warnings as errors, and runs every test; then
# builds the fuzz targets (clang, sanitizers; the lock annotations checked) and runs
# each over its corpus and a fixed, seeded count of mutated inputs, so that two runs
# of the same tree give the same result (long random runs: bench/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake --preset ci
python3 scripts/check-includes.py build/ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"
cmake --preset fuzz
python3 scripts/check-includes.py build/fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
