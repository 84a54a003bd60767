#!/bin/sh
# Runs a command with a Wine server of its own for one Wine prefix, kept running and warmed up
# for the command's whole length; makes the prefix (headless) first when it has none yet:
#   cmake/wine-session.sh PREFIX COMMAND [ARGS...]
# The command's status is the script's; a session that cannot start says why on standard error.
#
# Why a session: a program started under Wine while no server runs starts one, and the first
# program of a server starts Wine's services, which keep that program's console streams open (a
# pipe its caller reads stays open while they run).  That server ends as soon as its last program
# does (Debian runs it with -p0), so programs started around that moment find it going away and
# end with status 1, and the next one starts the services anew.  One persistent server, started
# after any earlier server has gone (a second one is refused while the first still holds the
# prefix) and warmed up by a program of this script's own, avoids all three.
set -u

if [ $# -lt 2 ]; then
  echo "usage: wine-session.sh PREFIX COMMAND [ARGS...]" >&2
  exit 2
fi
prefix=$1
shift

fail() {
  echo "wine-session: $*" >&2
  exit 1
}

mkdir -p "$prefix" || fail "cannot make the folder of the Wine prefix $prefix"
prefix=$(cd "$prefix" && pwd) || fail "cannot enter the Wine prefix $prefix"  # Wine wants it absolute
# Errors only: Wine's own reasons for a program that could not start are "err:" lines.
export WINEPREFIX="$prefix" WINEDEBUG=-all,err+all
log=$prefix/session.log  # what Wine and its services print, kept out of the command's streams

# Without its preloader, Wine places a page at a fixed address (0x7ffe0000) after the loader's
# heap has been placed; address randomization puts that heap over the page about once in 8,000
# starts, and the program ends with status 1 before it runs.  Where randomization may be turned
# off (a container may forbid it), Wine's programs run without it.
no_randomization=
if setarch -R true >/dev/null 2>&1; then
  no_randomization="setarch -R"
fi

# A server left by an earlier program or by an interrupted session ends first, with its programs.
wineserver --kill >/dev/null 2>&1
trap 'wineserver --kill >/dev/null 2>&1; exit 130' INT
trap 'wineserver --kill >/dev/null 2>&1; exit 143' TERM
trap 'wineserver --kill >/dev/null 2>&1; exit 129' HUP

: >"$log" || fail "cannot write $log"
if [ ! -f "$prefix/system.reg" ]; then
  $no_randomization wineboot --init </dev/null >>"$log" 2>&1
  status=$?
  # The prefix is complete once its server has written the registry out, at its end.
  wineserver --wait >/dev/null 2>&1
  if [ $status -ne 0 ] || [ ! -f "$prefix/system.reg" ]; then
    fail "cannot make the Wine prefix $prefix (wineboot --init: status $status; its output: $log)"
  fi
fi

wineserver --persistent </dev/null >>"$log" 2>&1 ||
  fail "cannot start a Wine server for $prefix (its output: $log)"
$no_randomization wine winepath.exe -w / </dev/null >>"$log" 2>&1
status=$?
if [ $status -ne 0 ]; then
  wineserver --kill >/dev/null 2>&1
  fail "the first program under Wine (winepath) failed with status $status (its output: $log)"
fi

"$@"
status=$?
wineserver --kill >/dev/null 2>&1
exit $status
