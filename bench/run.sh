#!/usr/bin/env bash
# Installs what is missing, builds Tessara and its benchmarks (Release) and
# measures it under private Xvfb servers next to the qix peer, then side by
# side with a reference commit's build (built by bench/compare.py) on X,
# xfwm4, sway, KWin and GNOME Shell.
# Prints its tables and writes them, with what they measure, to
# docs/performance.md; a run that fails ends with one line saying which and
# why. Takes some minutes. Not part of the tests.
#
#   bench/run.sh [--pairs N] [--screen WxH] [--desktops] [--cpus SERVER,CLIENT[,DESKTOP]]
#                [--against COMMIT[,COMMIT...]|none] [--compare x,xfwm4,sway,kwin,gnome|none] [--compare-only]
#
# The build goes to $TESSARA_BENCH_BUILD (default /tmp/tessara-bench-build).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${TESSARA_BENCH_BUILD:-${TMPDIR:-/tmp}/tessara-bench-build}"

# The virtual pointer that clicks on sway is built with wayland-scanner
# against libwayland-client.
packages=(cmake g++ make pkg-config python3 libbenchmark-dev xvfb libx11-dev libxtst-dev
          xscreensaver-data-extra libwayland-dev libwayland-bin)
# The side-by-side runs (bench/compare.py): git for the reference commit's
# worktree; xfwm4 on a session bus; sway (run as nobody through setpriv,
# with the Xwayland its config starts, let in through xhost) and grim for
# its screenshots; kwin_wayland; xdg-shell's XML for the minimal Wayland
# client; gnome-shell, and GIO for the helper that takes its screenshots and
# clicks.
packages+=(git dbus-daemon xfwm4 sway xwayland x11-xserver-utils grim kwin-wayland
           wayland-protocols gnome-shell libglib2.0-dev)
# The desktops that --desktops measures, with a session bus; sway's Xwayland
# lets root's programs in through xhost; grim takes sway's screenshots.
# The reference commit's build (--against, 995e6a9 unless "none") is on SDL:
# its -dev packages are for building that commit only, never this one's.
reference=yes
previous=
for argument in "$@"; do
  if [ "$argument" = --desktops ]; then
    packages+=(dbus-daemon xfwm4 openbox picom sway xwayland x11-xserver-utils grim)
  fi
  if [ "$argument" = --against=none ] || { [ "$previous" = --against ] && [ "$argument" = none ]; }; then
    reference=no
  fi
  previous="$argument"
done
if [ "$reference" = yes ]; then
  packages+=(libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev)
fi
# The program's own build needs, then what only the benchmark uses.
"$root/scripts/install-dependencies.sh" "${packages[@]}"

echo "Building in $build ..." >&2
mkdir -p "$build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$build/bench-configure.log" 2>&1 ||
  { cat "$build/bench-configure.log" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" --target tessara tessara_drawing_step_bench \
  tessara_bench_probe tessara_bench_frame_counter tessara_bench_paced_client \
  tessara_bench_wayland_pointer tessara_bench_minimal_wl_client \
  tessara_bench_gnome_shell_helper >"$build/bench-build.log" 2>&1 ||
  { tail -50 "$build/bench-build.log" >&2; exit 1; }

python=/usr/bin/python3
[ -x "$python" ] || python="$(command -v python3)"
exec "$python" "$here/run.py" --build "$build" --docs "$root/docs/performance.md" "$@"
