#!/usr/bin/env bash
# Runs a command inside a private headless desktop: X server, window manager,
# session bus with the accessibility bus on, an unlocked keyring, a sound server
# with a virtual microphone, and a system tray. Everything it starts is stopped
# again when the command ends, fails or is interrupted: the processes it started
# (by the PIDs it got back) and every process carrying its own runtime folder,
# which takes in what the bus started on demand and what the command left
# running. Several desktops can run side by side.
#
#   scripts/with-desktop.sh [--timeout SECONDS] COMMAND [ARGS...]
#
# With --timeout, a command still running after SECONDS is stopped (and the
# desktop with it) and the script fails; a test runner's own timeout would
# kill the script at once, leaving the desktop's daemons behind.
#
# The command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME (a fresh one),
# XDG_RUNTIME_DIR and TALVEX_MIC_FIFO: write 16 kHz s16le mono audio there to
# speak into the virtual microphone (source "vmic"; playback goes to "vsink").
# TALVEX_RESTART_SOUND_SERVER names a helper that restarts the sound server
# with the same modules and prints its new PID.
# Remote services point at a closed loopback port, and xdg-open is a stand-in
# that appends its arguments to $TALVEX_XDG_OPEN_LOG.
set -u

LIMIT=""
if [ "${1:-}" = "--timeout" ]; then
  LIMIT=${2:-}
  shift 2 || true
  case "$LIMIT" in ''|*[!0-9]*) echo "with-desktop: --timeout needs a number of seconds" >&2; exit 2;; esac
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--timeout SECONDS] COMMAND [ARGS...]" >&2
  exit 2
fi

D=$(mktemp -d /tmp/talvex-desktop.XXXXXX)
PIDS=()  # PIDs this script got back, in the order it started them

# Every process this desktop starts carries its runtime folder in its
# environment (XDG_RUNTIME_DIR is set before anything is started, and the bus
# passes it on to the services it starts). This lists them; nothing is ever
# looked up by name across the machine.
own_pids() {
  local f
  # grep itself runs without the variable, so it does not list itself.
  for f in $(env -u XDG_RUNTIME_DIR grep -lzxF -- "XDG_RUNTIME_DIR=$D/run" /proc/[0-9]*/environ 2>/dev/null); do
    f=${f#/proc/}
    echo "${f%/environ}"
  done
}
is_own() {  # is_own PID: the process still carries this desktop's runtime folder
  env -u XDG_RUNTIME_DIR grep -qzxF -- "XDG_RUNTIME_DIR=$D/run" "/proc/$1/environ" 2>/dev/null
}

stop_all() {
  local pid i all=()
  # The sound server's PID changes when a test restarts it.
  [ -s "$D/pulse.pid" ] && PIDS+=("$(cat "$D/pulse.pid")")
  # First what was started on demand or left behind (bus-activated services,
  # processes the command left running), then what we started, newest first.
  for pid in $(own_pids); do
    case " ${PIDS[*]} " in *" $pid "*) ;; *) all+=("$pid");; esac
  done
  for (( i=${#PIDS[@]}-1; i>=0; i-- )); do all+=("${PIDS[$i]}"); done
  # A recorded PID that no longer carries our runtime folder has ended and may
  # belong to someone else by now: it is left alone.
  for pid in "${all[@]}"; do
    is_own "$pid" && kill "$pid" 2>/dev/null
  done
  for pid in "${all[@]}"; do
    for _ in $(seq 1 20); do is_own "$pid" || break; sleep 0.05; done
    is_own "$pid" && kill -9 "$pid" 2>/dev/null
  done
  [ -n "${TALVEX_KEEP_DESKTOP_LOGS:-}" ] || rm -rf "$D"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

wait_for() {  # wait_for SECONDS CMD... : poll until CMD succeeds
  local limit=$1; shift
  local end=$(( $(date +%s%N) + limit * 1000000000 ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s%N)" -gt "$end" ] && return 1
    sleep 0.05
  done
}

mkdir -p "$D/home" "$D/run"
chmod 700 "$D/run"
export HOME="$D/home" XDG_RUNTIME_DIR="$D/run"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$D/run/bus"
unset SESSION_MANAGER WAYLAND_DISPLAY

# X server: it picks a free display itself and writes the number to us once it
# accepts connections, so two desktops started together never share one.
# -noreset: by default the server resets whenever its last client leaves, and a
# client connecting during that reset is refused (the window manager, started
# right after the check below disconnects, was refused that way).
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$D/xvfb.display" >"$D/xvfb.log" 2>&1 &
XVFB_PID=$!
PIDS+=("$XVFB_PID")
xvfb_ready() { grep -q '^[0-9][0-9]*$' "$D/xvfb.display"; }
wait_for 20 xvfb_ready || { echo "with-desktop: Xvfb did not start" >&2; cat "$D/xvfb.log" >&2; exit 1; }
DISP=$(cat "$D/xvfb.display")
export DISPLAY=":$DISP"
# The server answering on that display must be ours: every socket listening
# for the display (the named one and the abstract one) is one of our Xvfb's
# descriptors, and a lock file, where there is one, names our Xvfb.
display_is_ours() {
  local lock ino inodes fds
  if [ -e "/tmp/.X$DISP-lock" ]; then
    read -r lock <"/tmp/.X$DISP-lock" 2>/dev/null || return 1
    [ "$lock" = "$XVFB_PID" ] || return 1
  fi
  inodes=$(awk -v p="/tmp/.X11-unix/X$DISP" '$4 == "00010000" && ($8 == p || $8 == "@" p) { print $7 }' /proc/net/unix)
  [ -n "$inodes" ] || return 1
  fds=$(readlink /proc/"$XVFB_PID"/fd/* 2>/dev/null)
  for ino in $inodes; do
    grep -qxF "socket:[$ino]" <<<"$fds" || return 1
  done
  xdpyinfo -display "$DISPLAY" >/dev/null 2>&1
}
display_is_ours || {
  echo "with-desktop: the X server on display $DISPLAY is not the one this script started (PID $XVFB_PID)" >&2
  cat "$D/xvfb.log" >&2
  exit 1
}

# Session bus.
BUS_PID=$(dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --fork --print-pid 2>"$D/dbus.log")
[ -n "$BUS_PID" ] || { echo "with-desktop: dbus-daemon did not start" >&2; cat "$D/dbus.log" >&2; exit 1; }
PIDS+=("$BUS_PID")

# Accessibility bus, switched on so that applications expose their trees.
gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.a11y.Bus.GetAddress >/dev/null 2>&1
gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.freedesktop.DBus.Properties.Set \
  org.a11y.Status IsEnabled '<true>' >/dev/null 2>&1
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
# The accessibility bus launcher is whoever owns org.a11y.Bus on our own bus.
A11Y_PID=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
  -m org.freedesktop.DBus.GetConnectionUnixProcessID org.a11y.Bus 2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
if [ -n "$A11Y_PID" ] && is_own "$A11Y_PID"; then
  PIDS+=("$A11Y_PID")
else
  echo "with-desktop: the accessibility bus did not start on this desktop's session bus" >&2
  exit 1
fi

# Unlocked keyring (without --unlock it would ask for a password nobody can type).
KR_OUT=$(printf 'pass' | gnome-keyring-daemon --unlock --components=secrets 2>"$D/keyring.log")
KR_PID=$(printf '%s\n' "$KR_OUT" | sed -n 's/^GNOME_KEYRING_PID=//p')
[ -n "$KR_PID" ] && PIDS+=("$KR_PID")
wait_for 10 sh -c "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true" \
  || { echo "with-desktop: the keyring did not start" >&2; cat "$D/keyring.log" >&2; exit 1; }

# Sound server with a virtual microphone fed from a FIFO, and a null sink.
export TALVEX_MIC_FIFO="$D/mic.fifo"
export PULSE_RUNTIME_PATH="$D/run/pulse"
# The sound server is started by a helper that tests may run again:
# $TALVEX_RESTART_SOUND_SERVER stops the running server, starts a new one with
# the same modules and defaults, and records its PID in $D/pulse.pid (which
# the clean-up reads, so the last server is stopped too).
mkdir -p "$D/bin"
export TALVEX_RESTART_SOUND_SERVER="$D/bin/restart-sound-server"
cat >"$TALVEX_RESTART_SOUND_SERVER" <<HELPER
#!/usr/bin/env bash
# Restarts this desktop's sound server; prints the new PID.
old=\$(cat "$D/pulse.pid" 2>/dev/null)
if [ -n "\$old" ]; then
  kill "\$old" 2>/dev/null
  for _ in \$(seq 1 100); do kill -0 "\$old" 2>/dev/null || break; sleep 0.05; done
  kill -9 "\$old" 2>/dev/null
fi
setsid pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --log-target=file:"$D/pulse.log" \\
  --load=module-native-protocol-unix \\
  --load="module-null-sink sink_name=vsink rate=16000 channels=1" \\
  --load="module-pipe-source source_name=vmic file=$TALVEX_MIC_FIFO format=s16le rate=16000 channels=1" \\
  >/dev/null 2>&1 </dev/null &
echo \$! > "$D/pulse.pid"
for _ in \$(seq 1 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null 2>&1 || { echo "restart-sound-server: PulseAudio did not start" >&2; exit 1; }
pactl set-default-source vmic
pactl set-default-sink vsink
cat "$D/pulse.pid"
HELPER
chmod 755 "$TALVEX_RESTART_SOUND_SERVER"
"$TALVEX_RESTART_SOUND_SERVER" >/dev/null || { cat "$D/pulse.log" >&2; exit 1; }

# Window manager (sets _NET_ACTIVE_WINDOW and honours activation) and a tray.
openbox --sm-disable >"$D/openbox.log" 2>&1 &
PIDS+=($!)
wait_for 10 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window" \
  || { echo "with-desktop: the window manager did not start" >&2; cat "$D/openbox.log" >&2; exit 1; }
trayer --edge top --align right --widthtype pixel --width 100 --height 24 >"$D/trayer.log" 2>&1 &
PIDS+=($!)
# The tray is up once it owns the system tray selection of screen 0.
tray_ready() { python3 - <<'PY'
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)
PY
}
wait_for 10 tray_ready || { echo "with-desktop: the tray did not start" >&2; cat "$D/trayer.log" >&2; exit 1; }

# No test reaches a real host: every remote service points at a closed
# loopback port unless a test serves it, and pip never reads an index.
export TALVEX_GEMINI_BASE_URL="${TALVEX_GEMINI_BASE_URL:-http://127.0.0.1:9}"
export TALVEX_OPENAI_BASE_URL="${TALVEX_OPENAI_BASE_URL:-http://127.0.0.1:9}"
export TALVEX_PARAKEET_DOWNLOAD_BASE_URL="${TALVEX_PARAKEET_DOWNLOAD_BASE_URL:-http://127.0.0.1:9}"
export TALVEX_WHISPER_DOWNLOAD_BASE_URL="${TALVEX_WHISPER_DOWNLOAD_BASE_URL:-http://127.0.0.1:9}"
export PIP_NO_INDEX=1
# A stand-in xdg-open first in PATH records what Talvex asked to open (one
# line per call) instead of starting a browser or a file manager.
export TALVEX_XDG_OPEN_LOG="${TALVEX_XDG_OPEN_LOG:-$D/xdg-open.log}"
cat >"$D/bin/xdg-open" <<'STANDIN'
#!/bin/sh
printf '%s\n' "$*" >> "${TALVEX_XDG_OPEN_LOG:-/dev/null}"
STANDIN
chmod 755 "$D/bin/xdg-open"
export PATH="$D/bin:$PATH"

if [ -n "$LIMIT" ]; then
  timeout --kill-after=10 "$LIMIT" "$@"
  status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "with-desktop: $1 did not finish within $LIMIT seconds and was stopped" >&2
  fi
else
  "$@"
  status=$?
fi
exit $status
