#!/usr/bin/env bash
# scripts/install-dependencies.sh run by an ordinary user on a machine
# without sudo: it names the missing packages and the command that installs
# them, installs nothing and fails. The user, dpkg's answers and apt-get are
# stand-ins on a PATH that holds nothing else, so no sudo is found.
#
#   check_no_sudo.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/bin"
cat >"$work/bin/id" <<'STUB'
#!/bin/bash
echo 1000
STUB
# Nothing is installed.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/bash
exit 1
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/bash
echo "apt-get \$*" >>"$work/apt-get-called"
STUB
chmod +x "$work/bin/"*
ln -s "$(command -v grep)" "$work/bin/grep"

status=0
PATH="$work/bin" /bin/bash "$source_dir/scripts/install-dependencies.sh" --tests \
  2>"$work/stderr" || status=$?
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
[ "$status" -ne 0 ] || fail "it ended with status 0"
[ "$status" -ne 127 ] || fail "it ended with 127, a command not found"
grep -q "missing:.* cmake .*xvfb" "$work/stderr" || fail "it does not name the missing packages"
grep -q "apt-get install .*cmake" "$work/stderr" || fail "it does not give the command"
[ ! -e "$work/apt-get-called" ] || fail "it ran $(cat "$work/apt-get-called")"
if [ "$failures" -gt 0 ]; then
  echo "status $status; standard error:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
rm -rf "$work"
