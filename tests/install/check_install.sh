#!/usr/bin/env bash
# Installs the build into a fresh prefix as the README says, checks where
# each file went, has the desktop's own validators read the menu entry, the
# metainfo and the man page, and uninstalls it again through the install
# manifest, as the README says too.
#
#   check_install.sh BUILD_DIR WORK_DIR      WORK_DIR is emptied first
set -euo pipefail
build="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
# A space in the prefix, as in many a home directory's name.
prefix="$work/a prefix"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Runs a validator; its output on a failure or any warning fails the check.
validate() {
  local what="$1"
  shift
  local out
  if ! out="$("$@" 2>&1)"; then
    fail "$what: $* says:"$'\n'"$out"
  elif [ -n "$out" ] && ! grep -q "Validation was successful" <<<"$out"; then
    fail "$what: $* warns:"$'\n'"$out"
  fi
}

# The component alone, whose manifest is the tests' own: a user's
# install_manifest.txt in the same build stays as it was.
cmake --install "$build" --prefix "$prefix" --component tessara >"$work/install.log"

program="$prefix/lib/tessara/tessara"
[ -f "$program" ] && [ ! -L "$program" ] && [ -x "$program" ] ||
  fail "no executable file at $program"
link="$prefix/bin/tessara"
if [ ! -L "$link" ]; then
  fail "no symbolic link at $link"
else
  # Relative, so that the prefix can be moved or staged.
  [ "$(readlink "$link")" = ../lib/tessara/tessara ] || fail "$link points to $(readlink "$link")"
  [ "$(readlink -f "$link")" = "$(readlink -f "$program")" ] || fail "$link does not reach $program"
fi

entry="$prefix/share/applications/org.tessara.tessara.desktop"
if [ -f "$entry" ]; then
  validate "menu entry" desktop-file-validate "$entry"
  grep -qxF "Exec=\"$link\"" "$entry" ||
    fail "the menu entry does not start $link: $(grep Exec= "$entry")"
  grep -qx "Icon=tessara" "$entry" || fail "the menu entry names another icon"
else
  fail "no menu entry at $entry"
fi

metainfo="$prefix/share/metainfo/org.tessara.tessara.metainfo.xml"
if [ -f "$metainfo" ]; then
  validate "metainfo" appstreamcli validate --no-net "$metainfo"
  grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "metainfo: no MIT licence"
else
  fail "no metainfo at $metainfo"
fi

page="$prefix/share/man/man6/tessara.6"
if [ -f "$page" ]; then
  validate "man page" groff -man -ww -z "$page"
  for section in NAME SYNOPSIS DESCRIPTION ENDING FILES ENVIRONMENT "EXIT STATUS"; do
    grep -q "^\.SH \"\?$section\"\?\$" "$page" || fail "man page: no section $section"
  done
else
  fail "no man page at $page"
fi

# A PNG of the size its directory says: the signature, then IHDR's width
# and height as 32-bit big-endian numbers.
for size in 32 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/tessara.png"
  if [ ! -f "$icon" ]; then
    fail "no menu icon at $icon"
    continue
  fi
  expected="$(printf '89504e470d0a1a0a0000000d49484452%08x%08x' "$size" "$size")"
  [ "$(od -An -tx1 -N24 "$icon" | tr -d ' \n')" = "$expected" ] ||
    fail "$icon is no ${size}x${size} PNG"
done

[ -f "$prefix/share/doc/tessara/LICENSE" ] || fail "no licence under share/doc/tessara"

# The README's uninstall: every file the manifest names, then the icon file
# the program wrote at its first start and the directory that held both.
manifest="$build/install_manifest_tessara.txt"
grep -qx "$link" "$manifest" || fail "the manifest leaves out the link in bin/"
grep -qx "$entry" "$manifest" || fail "the manifest leaves out the menu entry"
printf 'icon' >"$prefix/lib/tessara/tessara.ico"
xargs -d '\n' rm -f -- <"$manifest"
rm -f -- "$prefix/lib/tessara/tessara.ico"
rmdir -- "$prefix/lib/tessara" || fail "the uninstall left files in lib/tessara"
left="$(find "$prefix" \( -type f -o -type l \) -print)"
[ -z "$left" ] || fail "the uninstall left:"$'\n'"$left"

if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s); the install is kept in $prefix" >&2
  exit 1
fi
rm -rf "$work"
echo "installed, validated and uninstalled"
