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

# Starts Xvfb (unless a display is already there), a persistent wineserver, and the prefix.
# Every Windows program started afterwards shares them; wine_session_end stops what this started.
wine_session_begin() {
  if [ -z "${DISPLAY:-}" ]; then
    local n
    for n in $(seq 91 140); do
      [ -e "/tmp/.X$n-lock" ] && continue
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      QUORLIN_XVFB_PID=$!
      export DISPLAY=":$n"
      local i
      for i in $(seq 1 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
      done
      break
    done
  fi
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

wine_session_end() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "${QUORLIN_XVFB_PID:-}" ]; then
    kill "$QUORLIN_XVFB_PID" 2>/dev/null || true
    wait "$QUORLIN_XVFB_PID" 2>/dev/null || true
  fi
}
