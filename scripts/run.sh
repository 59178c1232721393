#!/usr/bin/env bash
# Installs what is missing (as root, or through sudo; without either it names
# the packages and the command that installs them, and stops), builds
# Tessara (the program alone, no tests) and starts it on this desktop.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-dependencies.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target tessara -j"$(nproc)"
exec "$root/build/tessara"
