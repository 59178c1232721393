#!/usr/bin/env bash
# Runs before the end-to-end tests and fails, naming what is missing, when
# this machine cannot show what they look for; otherwise a test that waits
# for a message box would fail for the wrong reason, and one that expects
# none could pass by accident.
set -uo pipefail

problems=()

# Tools the tests and this check run, with the Debian package of each: the
# X server and its keymap compiler, a headless Wayland compositor with its
# screenshot tool and a keyboard for it, and weston (a compositor without a
# seat, and its terminal a window of another program).
tools=(
  "Xvfb xvfb"
  "xkbcomp x11-xkb-utils"
  "sway sway"
  "Xwayland xwayland"
  "grim grim"
  "wtype wtype"
  "weston-terminal weston"
  "xfwm4 xfwm4"
  "xfce4-panel xfce4-panel"
  "fluxbox fluxbox"
  "icewm icewm"
  "openbox openbox"
  "kwin_x11 kwin-x11"
  "tint2 tint2"
  "dbus-daemon dbus-daemon"
  "dbus-launch dbus-x11"
  "weston weston"
  "mutter mutter"
  "picom picom"
  "gnome-shell gnome-shell"
)
for entry in "${tools[@]}"; do
  read -r tool package <<<"$entry"
  command -v "$tool" >/dev/null || problems+=("$tool is not on PATH (Debian package $package)")
done

# The program's failure message needs no X core fonts: it is drawn on its
# own window with its own face.
if command -v Xvfb >/dev/null; then
  work="$(mktemp -d)"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 320x240x24 3>"$work/display" 2>"$work/log" &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$work/display" ] || problems+=("Xvfb did not start: $(cat "$work/log")")
fi

if [ ${#problems[@]} -gt 0 ]; then
  echo "The end-to-end tests cannot run on this machine:" >&2
  printf '  %s\n' "${problems[@]}" >&2
  echo "scripts/install-dependencies.sh --tests installs what they need." >&2
  exit 1
fi
echo "Xvfb and every tool the tests run are here."
