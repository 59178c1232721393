#!/usr/bin/env bash
# Installs the Debian packages that are missing, through sudo unless root;
# without either it names them and the command that installs them, and
# fails.
#
#   scripts/install-dependencies.sh          what building and running Tessara need
#   scripts/install-dependencies.sh --tests  that, and what its tests and benchmarks need
#   scripts/install-dependencies.sh [--tests] PACKAGE...
#                                            and these besides (the benchmark's own)
set -euo pipefail

# Building and running: the compiler, CMake and the fonts. The window's
# caption face is chosen through fontconfig and drawn with FreeType. On X the
# program speaks Xlib with its extensions: MIT-SHM (libxext), RandR for the
# monitor and its refresh rate (libxrandr) and the screen saver extension to
# hold the screen saver off (libxss). On Wayland it speaks libwayland-client
# with the protocols of wayland-protocols, whose client code wayland-scanner
# (libwayland-bin) makes at build time. The desktop's screen saver is asked
# over the session bus through libdbus, loaded at run time (its headers from
# libdbus-1-dev). No X core font is needed: the failure message is drawn
# with the window's face.
packages=(
  cmake g++ make pkg-config
  libfontconfig-dev libfreetype-dev libx11-dev libxext-dev
  libxrandr-dev libxss-dev libdbus-1-dev
  libwayland-dev libwayland-bin wayland-protocols
  fonts-liberation2 fonts-dejavu-core
)

# Testing: GoogleTest and Google Benchmark, the format check, and a private X
# server the end-to-end tests drive with XTest (Mesa's drivers give KWin its
# compositing). The Wayland tests run a headless sway, screenshot it with
# grim, type with wtype, click through a virtual pointer built with
# wayland-scanner against libwayland-client, and open weston's terminal as
# another program's window beside the program's.
# The X desktops: window managers with their panels and toolbars, a session
# bus for them, and dbus-launch, with which a program that finds no session
# bus would start one; RandR changes the screen's size; a headless weston
# is a compositor without a seat. Mutter, run as the X window manager, is
# one that hands a new window no focus while another has it; it, xfwm4
# with its compositor and picom over openbox are the compositing managers
# whose screen the tests read.
# KWin on Wayland runs headless with Xwayland; its screenshots come over the
# session bus, which the tests reach through libdbus, its clicks and taps
# through its fake input protocol, and whether it lets its seat go idle
# through a protocol of wayland-protocols.
# GNOME Shell runs headless as a Wayland session with Xwayland; the tests take its
# screenshots (PNG, read with libpng) and click through its remote desktop
# interface over D-Bus with GIO.
# The install check validates the menu entry (desktop-file-utils), the
# AppStream metainfo (appstream) and the man page (groff-base).
test_packages=(
  libgtest-dev libbenchmark-dev clang-format git
  xvfb x11-xkb-utils libxtst-dev xdotool libgl1-mesa-dri
  sway xwayland grim wtype
  xfwm4 xfce4-panel xfconf fluxbox icewm openbox kwin-x11 tint2 picom
  dbus-daemon dbus-x11 weston mutter
  kwin-wayland
  gnome-shell libglib2.0-dev libpng-dev
  desktop-file-utils appstream groff-base
)

if [ "${1:-}" = --tests ]; then
  packages+=("${test_packages[@]}")
  shift
fi
for package in "$@"; do
  case "$package" in
    -* | *[!a-z0-9.+-]*)
      echo "usage: $0 [--tests] [PACKAGE...]" >&2
      exit 2
      ;;
  esac
  packages+=("$package")
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root, then run this again:" >&2
    echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
