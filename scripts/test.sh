#!/usr/bin/env bash
# Installs what is missing (as root, or through sudo; without either it names
# the packages and the command that installs them, and stops), checks the
# sources' format, builds Tessara with
# its tests and benchmarks (warnings are errors here) and runs every test: the
# unit tests on the in-memory platform, the platform's font and picture
# tests, and the end-to-end tests, which start their own X server (Xvfb) and
# need no display of yours. Then all of it again in a second build under
# AddressSanitizer and UndefinedBehaviorSanitizer, which stop at the first
# report.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-dependencies.sh" --tests
jobs="$(nproc)"
# Every test has a time-out of its own; this one ends any that lacks it, so
# that a hung test fails the run instead of holding it up.
timeout=300
options=(-DBUILD_TESTING=ON -DTESSARA_WERROR=ON)

echo "== Format =="
# The C++ sources, as the project's .clang-format lays them out: those git
# tracks, or in an unpacked copy every one outside the build directories.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' sources < <(git -C "$root" ls-files -z -- '*.cpp' '*.h')
else
  mapfile -d '' sources < <(cd "$root" && find . -path './build*' -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -print0)
fi
(cd "$root" && clang-format --dry-run --Werror "${sources[@]}")
echo "${#sources[@]} files formatted"

echo "== Tests =="
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release "${options[@]}" \
  -DTESSARA_BENCHMARKS=ON >/dev/null
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure --timeout "$timeout" -j"$jobs"

echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" \
  -DTESSARA_SANITIZE=ON >/dev/null
cmake --build "$root/build-sanitize" -j"$jobs"
# CTest gives every test the sanitizers' settings itself (CMakeLists.txt).
ctest --test-dir "$root/build-sanitize" --output-on-failure --timeout "$timeout" -j"$jobs"
