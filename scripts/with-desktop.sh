#!/usr/bin/env bash
# Runs a command inside a private headless desktop: X server, window manager,
# session bus with the accessibility bus on, an unlocked keyring, a sound server
# with a virtual microphone, and a system tray. Everything it starts is stopped
# again by PID when the command ends, fails or is interrupted.
#
#   scripts/with-desktop.sh COMMAND [ARGS...]
#
# The command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME (a fresh one),
# XDG_RUNTIME_DIR and TALVEX_MIC_FIFO: write 16 kHz s16le mono audio there to
# speak into the virtual microphone (source "vmic"; playback goes to "vsink").
# TALVEX_RESTART_SOUND_SERVER names a helper that restarts the sound server
# with the same modules and prints its new PID.
# Remote services point at a closed loopback port, and xdg-open is a stand-in
# that appends its arguments to $TALVEX_XDG_OPEN_LOG.
set -u

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

D=$(mktemp -d /tmp/talvex-desktop.XXXXXX)
PIDS=()

stop_all() {
  local pid
  # The sound server's PID changes when a test restarts it.
  [ -s "$D/pulse.pid" ] && PIDS+=("$(cat "$D/pulse.pid")")
  # Stop in reverse order of start, by the PIDs we recorded.
  for (( i=${#PIDS[@]}-1; i>=0; i-- )); do
    pid=${PIDS[$i]}
    kill "$pid" 2>/dev/null
  done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null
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

# X server on the first free display number.
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { DISP=$n; break; }
done
export DISPLAY=":$DISP"
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$D/xvfb.log" 2>&1 &
PIDS+=($!)
wait_for 10 xdpyinfo -display "$DISPLAY" || { echo "with-desktop: Xvfb did not start" >&2; cat "$D/xvfb.log" >&2; exit 1; }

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
A11Y_PID=$(pgrep -n -f "at-spi-bus-launcher" 2>/dev/null || true)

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
wait_for 10 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"
trayer --edge top --align right --widthtype pixel --width 100 --height 24 >/dev/null 2>&1 &
PIDS+=($!)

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

# Processes started on demand by the bus (accessibility registry, keyring prompts)
# belong to this desktop too.
for p in $(pgrep -f "$D" 2>/dev/null); do
  case " ${PIDS[*]} " in *" $p "*) ;; *) PIDS+=("$p");; esac
done
[ -n "${A11Y_PID:-}" ] && PIDS+=("$A11Y_PID")

"$@"
status=$?
# Bus-activated helpers that appeared while the command ran.
for p in $(pgrep -f "$D" 2>/dev/null); do
  case " ${PIDS[*]} " in *" $p "*) ;; *) PIDS+=("$p");; esac
done
exit $status
