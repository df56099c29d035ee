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

# True while process PID runs (a zombie has ended).
wine_process_alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

# True unless the display this shell started has ended.
wine_display_alive() {
  [ -z "${QUORLIN_XVFB_PID:-}" ] || wine_process_alive "$QUORLIN_XVFB_PID"
}

# How many clients the display this shell started has (connected sockets on its X socket).
wine_display_clients() {
  grep -c " 03 [0-9]* @\?/tmp/\.X11-unix/X${QUORLIN_DISPLAY#:}\$" /proc/net/unix || true
}

# An Xvfb display of this shell's own, on a free display number Xvfb picks itself, unless the one it
# has was started by a run it is part of (QUORLIN_DISPLAY): a Windows program needs a display for
# its windows, and one of ours, not a user's screen.
wine_display_begin() {
  # A run started in a subshell of another must not end the other's display.
  unset QUORLIN_XVFB_PID
  if [ -n "${DISPLAY:-}" ] && [ "$DISPLAY" = "${QUORLIN_DISPLAY:-}" ]; then
    return 0
  fi
  local ready number="" _
  ready="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
  QUORLIN_XVFB_PID=$!
  for _ in $(seq 1 100); do
    read -r number <"$ready" 2>/dev/null || true
    [ -z "$number" ] || break
    kill -0 "$QUORLIN_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$ready"
  if [ -z "$number" ]; then
    echo "wine-env: Xvfb did not start a display" >&2
    return 1
  fi
  export DISPLAY=":$number" QUORLIN_DISPLAY=":$number"
}

# The display's clients leave first: a desktop's explorer ends about a second after the desktop's
# last program, and cut off by the display's end it would complain on the output it shares with
# that program. Xvfb is stopped after 5 s at the most.
wine_display_end() {
  if [ -n "${QUORLIN_XVFB_PID:-}" ]; then
    local _
    for _ in $(seq 1 50); do
      [ "$(wine_display_clients)" -gt 0 ] || break
      sleep 0.1
    done
    kill "$QUORLIN_XVFB_PID" 2>/dev/null || true
    wait "$QUORLIN_XVFB_PID" 2>/dev/null || true
    unset QUORLIN_XVFB_PID
  fi
}
