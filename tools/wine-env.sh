# Sourced by the scripts that run Windows programs: one private Wine prefix per build tree, of the
# build's bitness (win32 or win64, written by its configure step), quiet debug channels, and no Mono
# or Gecko look-ups.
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

# Sessions. Whatever runs Windows programs in a prefix (tools/test.sh, tools/run.sh, wine-run, a
# build step) is a member of the prefix's session while it runs: the first member makes the prefix
# when it is missing and starts its wineserver, the last one to leave stops it, and no member ends
# a session that others are still in. The members are listed in PREFIX.session/members (a file per
# member's process, holding its start time, so that a member killed outright counts no longer),
# and only one member at a time joins or leaves (PREFIX.session/lock).
#
# A member has an Xvfb display of its own, unless it runs inside another member whose display it
# was given (QUORLIN_DISPLAY): programs on one display share its pointer, so that real input played
# on one would reach the windows of another. wine_session_begin exports QUORLIN_SESSION, the prefix,
# so that wine-run inside the session runs its program there directly.
wine_session_begin() {
  wine_display_begin
  local dir="$WINEPREFIX.session"
  mkdir -p "$dir/members"
  exec {QUORLIN_SESSION_LOCK}>"$dir/lock"
  flock "$QUORLIN_SESSION_LOCK"
  if [ -z "$(wine_session_members "$dir")" ]; then
    wine_session_start {QUORLIN_SESSION_LOCK}>&-
  fi
  wine_process_start "$BASHPID" >"$dir/members/$BASHPID"
  flock -u "$QUORLIN_SESSION_LOCK"
  export QUORLIN_SESSION="$WINEPREFIX"
}

wine_session_end() {
  local dir="$WINEPREFIX.session"
  [ -n "${QUORLIN_SESSION_LOCK:-}" ] || return 0
  flock "$QUORLIN_SESSION_LOCK"
  rm -f "$dir/members/$BASHPID"
  if [ -z "$(wine_session_members "$dir")" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  flock -u "$QUORLIN_SESSION_LOCK"
  exec {QUORLIN_SESSION_LOCK}>&-
  unset QUORLIN_SESSION_LOCK
  wine_display_end
}

# The first member's part: the prefix, a persistent wineserver, and Wine's background services.
wine_session_start() {
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/.quorlin-ready" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    touch "$WINEPREFIX/.quorlin-ready"
  fi
  wineserver -p >/dev/null 2>&1 || true
  # The first Windows program of a session starts Wine's background services, which inherit its
  # output pipe; started here, they never hold a test runner's pipe open.
  "$QUORLIN_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# The members still running, one process id a line; the files of those gone are removed.
wine_session_members() {
  local file pid
  for file in "$1"/members/*; do
    [ -e "$file" ] || continue
    pid="${file##*/}"
    if [ "$(wine_process_start "$pid")" = "$(cat "$file" 2>/dev/null)" ]; then
      echo "$pid"
    else
      rm -f "$file"
    fi
  done
}

# The fields of /proc/PID/stat that follow the command's name, its state first; nothing when there
# is no such process.
wine_process_stat() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
  echo "${stat##*) }"
}

# When process PID started (field 22 of /proc/PID/stat), or nothing when there is no such process.
wine_process_start() {
  set -- $(wine_process_stat "$1")
  echo "${20:-}"
}

# True while the prefix's wineserver runs: waiting for it to end takes longer than a server told to
# stop takes to end (it saves the registry first: about 0.75 s).
wine_server_running() {
  ! timeout 1.5 wineserver -w >/dev/null 2>&1
}

# True unless the display this member started has ended (its Xvfb a zombie or gone).
wine_display_alive() {
  [ -n "${QUORLIN_XVFB_PID:-}" ] || return 0
  local stat
  stat="$(wine_process_stat "$QUORLIN_XVFB_PID")"
  [ -n "$stat" ] && [ "${stat%% *}" != Z ]
}

# How many clients the display started by this member has (connected sockets on its X socket).
wine_display_clients() {
  grep -c " 03 [0-9]* @\?/tmp/\.X11-unix/X${QUORLIN_DISPLAY#:}\$" /proc/net/unix || true
}

# An Xvfb display of this member's own, on a free display number Xvfb picks itself, unless the
# display it has is one a member it runs in started.
wine_display_begin() {
  # A member started in a subshell of another must not end the other's display.
  unset QUORLIN_XVFB_PID
  if [ -n "${DISPLAY:-}" ] && [ "$DISPLAY" = "${QUORLIN_DISPLAY:-}" ]; then
    return 0
  fi
  local ready i number=""
  ready="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
  QUORLIN_XVFB_PID=$!
  for i in $(seq 1 100); do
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
    local i
    for i in $(seq 1 50); do
      [ "$(wine_display_clients)" -gt 0 ] || break
      sleep 0.1
    done
    kill "$QUORLIN_XVFB_PID" 2>/dev/null || true
    wait "$QUORLIN_XVFB_PID" 2>/dev/null || true
    unset QUORLIN_XVFB_PID
  fi
}
