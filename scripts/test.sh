#!/usr/bin/env bash
# Installs what is missing, builds Tessara and runs every test: the unit tests
# on the in-memory platform and the end-to-end tests, which start their own
# X server (Xvfb) and need no display of yours.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-dependencies.sh"
jobs="$(nproc)"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"
