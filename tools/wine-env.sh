# shellcheck shell=bash
# Sourced by the scripts that run Windows programs: the build tree's Wine prefix, of the build's
# bitness (win32 or win64, written by its configure step), quiet debug channels, no Mono or Gecko
# look-ups, and the sessions below.
#
# Prefixes. Every prefix of a tree is a copy of the tree's template, BUILD/wine-template, which
# wineboot makes once and nothing ever runs in: BUILD/wineprefix is the user's (tools/run.sh, the
# README's host commands), BUILD/test-prefix the tests' (made afresh for every run of the tests),
# and a test or a tool may make more. WINEPREFIX_QUORLIN names another prefix than the user's.
: "${QUORLIN_BUILD:?}"
export WINEPREFIX="${WINEPREFIX_QUORLIN:-$QUORLIN_BUILD/wineprefix}"
WINEARCH=win32
[ -f "$QUORLIN_BUILD/wine-arch" ] && read -r WINEARCH <"$QUORLIN_BUILD/wine-arch"
export WINEARCH
# The loader of the prefix's own bitness, so that a tool named bare (regsvr32, reg, cscript) is the
# prefix's native one; a 64-bit prefix's 32-bit tools are under C:\windows\syswow64.
QUORLIN_WINE=wine
if [ "$WINEARCH" = win64 ] && [ -x /usr/lib/wine/wine64 ]; then
  QUORLIN_WINE=/usr/lib/wine/wine64
fi
export QUORLIN_WINE
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"

# Sessions. A prefix's wineserver counts its own programs and ends by itself this many seconds
# after the last one; whatever runs Windows programs starts it with that delay, so that programs
# run one after another share one server and the background services it keeps.
QUORLIN_SERVER_PERSIST=10

# Makes DEST a copy of the prefix SOURCE: hard links for everything but the registry files, which a
# wineserver rewrites in place.
wine_prefix_copy() {
  rm -rf "$2"
  cp -al "$1" "$2"
  cp --remove-destination "$1"/*.reg "$2/"
}

# Ends every program of the prefix PREFIX and its wineserver, which saves its registry first.
wine_prefix_stop() {
  WINEPREFIX="$1" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$1" wineserver -w >/dev/null 2>&1 || true
}

# The tree's template, made once; a first run of several at once makes it, the others wait.
wine_template_ready() {
  local template="$QUORLIN_BUILD/wine-template"
  [ -f "$template/.quorlin-ready" ] && return 0
  (
    flock 9
    if [ ! -f "$template/.quorlin-ready" ]; then
      rm -rf "$template"
      WINEPREFIX="$template" wineboot -i >/dev/null 2>&1 || true
      WINEPREFIX="$template" wineserver -w
      touch "$template/.quorlin-ready"
    fi
  ) 9>"$QUORLIN_BUILD/wine-template.lock"
}

# WINEPREFIX made from the template when it is missing.
wine_prefix_ready() {
  [ -f "$WINEPREFIX/.quorlin-ready" ] && return 0
  wine_template_ready
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.quorlin-ready" ]; then
      wine_prefix_copy "$QUORLIN_BUILD/wine-template" "$WINEPREFIX"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# The prefix ready, its wineserver running, and the display: wine_session_begin exports
# QUORLIN_SESSION, the prefix, so that wine-run inside the session skips this.
wine_session_begin() {
  wine_display_begin
  wine_prefix_ready
  # A server that runs already keeps its own delay (wineserver then exits 2).
  wineserver -p"$QUORLIN_SERVER_PERSIST" >/dev/null 2>&1 || true
  # The first Windows program of a server starts Wine's background services, which inherit its
  # output; started here, they never hold a caller's pipe open.
  "$QUORLIN_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
  export QUORLIN_SESSION="$WINEPREFIX"
}

wine_session_end() {
  wine_display_end
}

# True while the prefix's wineserver runs and takes programs. "wineserver -k0" sends it signal 0,
# which ends nothing, and fails when no server holds the prefix. A server that is being stopped
# ends its programs first and then still runs for about half a second, saving the registry; but
# it refuses programs at once, and its socket says so.
wine_server_running() {
  wineserver -k0 >/dev/null 2>&1 || return 1
  local socket
  socket="$(wine_server_socket)"
  [ -S "$socket" ] || return 0
  perl -MIO::Socket::UNIX -e 'exit !IO::Socket::UNIX->new(Peer => $ARGV[0])' "$socket"
}

# Where the prefix's wineserver takes programs: a socket in the folder named by the prefix's device
# and inode, in Wine's folder for the servers of this user, which Debian's Wine names in the
# prefix's file "wineserver" (under TMPDIR) and Wine's own build names .wine-UID (under /tmp).
wine_server_socket() {
  local device inode folder="/tmp/.wine-$UID" name=""
  # The file holds the name without a line's end.
  read -r name <"$WINEPREFIX/wineserver" 2>/dev/null || true
  [ -z "$name" ] || folder="${TMPDIR:-/tmp}/$name"
  read -r device inode < <(stat -c '%d %i' "$WINEPREFIX")
  printf '%s/server-%x-%x/socket\n' "$folder" "$device" "$inode"
}

# True unless the display this shell started has ended: its Xvfb is this shell's child, which bash
# reaps as soon as it ends, so that no ended display still answers to its process id.
wine_display_alive() {
  [ -z "${QUORLIN_XVFB_PID:-}" ] || kill -0 "$QUORLIN_XVFB_PID" 2>/dev/null
}

# Sets REPLY to the first whole line of FILE once process PID has written it there; empty when PID
# ends first, or after 10 s.
wine_first_line() {
  local _
  for _ in $(seq 1 100); do
    read -r <"$1" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  REPLY=""
}

# An Xvfb display of this shell's own, on a free display number Xvfb picks itself, unless the one it
# has was started by a run it is part of (QUORLIN_DISPLAY): a Windows program needs a display for
# its windows, and one of ours, not a user's screen. Xvfb ends by itself with its last client
# (-terminate). Its first client is a holder of ours, which connects before any program can and
# lets go at wine_display_end: the display outlives the gaps between a session's programs, and
# then ends as soon as its last program's clients have left. The holder, xprop, asks after a
# property that no client ever sets: it prints one line once it is connected, then only waits.
wine_display_begin() {
  # A run started in a subshell of another must not end the other's display.
  unset QUORLIN_XVFB_PID QUORLIN_DISPLAY_HOLDER
  if [ -n "${DISPLAY:-}" ] && [ "$DISPLAY" = "${QUORLIN_DISPLAY:-}" ]; then
    return 0
  fi
  local number="" held="" ready holder
  ready="$(mktemp)" holder="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -terminate 3>"$ready" >/dev/null 2>&1 &
  QUORLIN_XVFB_PID=$!
  wine_first_line "$ready" "$QUORLIN_XVFB_PID"
  number="$REPLY"
  if [ -n "$number" ]; then
    xprop -display ":$number" -root -spy QUORLIN_DISPLAY_HELD >"$holder" 2>&1 &
    QUORLIN_DISPLAY_HOLDER=$!
    wine_first_line "$holder" "$QUORLIN_DISPLAY_HOLDER"
    held="$REPLY"
  fi
  rm -f "$ready" "$holder"
  if [ -z "$held" ]; then
    echo "wine-env: no display: Xvfb did not start one, or xprop could not hold it" >&2
    wine_display_stop
    return 1
  fi
  export DISPLAY=":$number" QUORLIN_DISPLAY=":$number"
}

# The display's clients leave first: a desktop's explorer ends about a second after the desktop's
# last program, and cut off by the display's end it would complain on the output it shares with
# that program. Once the holder has let go, Xvfb ends with the last of them; one that lingers is
# stopped after 5 s at the most.
wine_display_end() {
  [ -n "${QUORLIN_XVFB_PID:-}" ] || return 0
  local _
  kill "${QUORLIN_DISPLAY_HOLDER:-}" 2>/dev/null || true
  wait "${QUORLIN_DISPLAY_HOLDER:-}" 2>/dev/null || true
  for _ in $(seq 1 50); do
    wine_display_alive || break
    sleep 0.1
  done
  wine_display_stop
}

# Stops the display this shell started, and its holder, at once.
wine_display_stop() {
  kill "$QUORLIN_XVFB_PID" ${QUORLIN_DISPLAY_HOLDER:+"$QUORLIN_DISPLAY_HOLDER"} 2>/dev/null || true
  wait "$QUORLIN_XVFB_PID" ${QUORLIN_DISPLAY_HOLDER:+"$QUORLIN_DISPLAY_HOLDER"} 2>/dev/null || true
  unset QUORLIN_XVFB_PID QUORLIN_DISPLAY_HOLDER
}
