#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages Talvex needs to build, run and test,
# skipping those already installed. Runs apt-get as root, or through sudo.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  qt6-base-dev libgl-dev libicu-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev
  libsecret-1-dev libpulse-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libzip-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  libatspi2.0-dev libx11-dev libxi-dev libxtst-dev libxfixes-dev libevdev-dev
  # run
  at-spi2-core qt6-qpa-plugins libqt6svg6 dbus-daemon libglib2.0-bin pulseaudio-utils xdg-utils
  # test: a private headless desktop and real data
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  xvfb x11-utils openbox trayer gnome-keyring pulseaudio xdotool wmctrl xclip desktop-file-utils
  sox ffmpeg espeak-ng imagemagick unzip zip pocketsphinx-testdata fonts-dejavu-core
  fonts-noto-color-emoji python3
  python3-numpy python3-venv python3-pip bzip2
  # test: the stand-in desktop portal on the test session bus
  python3-dbus python3-gi
  # test: a real Wayland compositor nested in the headless X server
  weston qt6-wayland wl-clipboard
  # test: one real application for each way of inserting text
  xterm xfonts-base rxvt-unicode stterm lxterminal zenity chromium
  # package: the .deb, its man page, icons and checks (lintian is run by hand)
  dpkg-dev help2man librsvg2-bin appstream desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The pinned whisper.cpp sources, into a cache outside the clone.
"$(dirname "$0")/fetch-whisper-cpp.sh" >/dev/null

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root or install sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
