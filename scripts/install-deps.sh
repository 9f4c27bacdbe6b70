#!/usr/bin/env bash
# The one list of Debian 12 packages that building, testing and running Kestrine need.
# Idempotent: when everything is installed it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  # build and tests
  cmake ninja-build pkg-config g++ clang python3 bats mold
  libgtest-dev libgmock-dev libbenchmark-dev
  # service
  libsodium-dev libzstd-dev libtomlplusplus-dev nlohmann-json3-dev libboost1.81-dev
  libssl-dev ca-certificates libcurl4-openssl-dev libspdlog-dev libfmt-dev
  libexpected-dev libcpp-httplib-dev
  # WebRTC: webrtcbin with libnice
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-bad gstreamer1.0-nice libnice-dev
  # input injection: XTest and XKB back ends (tests run them under Xvfb, setxkbmap switches layouts)
  libx11-dev libxtst-dev libxkbcommon-dev x11-xkb-utils
  # privacy mode on X: RandR gamma ramps and XInput 2 device grabs
  libxrandr-dev libxi-dev
  # launcher: window, embedded page, and its browser and window tests
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libqrencode-dev chromium xvfb xauth fonts-dejavu-core fonts-noto-cjk
  # launcher icons, rendered at build time from one SVG
  librsvg2-bin icnsutils icoutils
  # UI: Qt 6 with QCoro coroutines, and what its pages and screenshots need
  qt6-base-dev qt6-svg-dev qcoro-qt6-dev libzxcvbn-dev fontconfig imagemagick
  # UI: the terminal's parser and screen
  libvterm-dev
  # UI: the keep-awake tests run a private session bus
  dbus-daemon
  # UI: window tests under a window manager, which read the windows' states back
  openbox x11-utils
  # UI: the pictures taken from kestrine under Xvfb (pointer, wheel and keys through XTest)
  xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
