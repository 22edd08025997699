#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Idempotent and non-interactive: refreshes the package index at most once and
# installs only what is missing. Needs root (or sudo) when something is missing.
set -euo pipefail

packages=(
  # build and test
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  # runtime libraries
  libboost-dev
  libxml2-dev libcurl4-openssl-dev libssl-dev
  libpng-dev
  libavformat-dev libavcodec-dev libavutil-dev
  # the windowed player: X11 (with the shared-memory and test-input
  # extensions), text through fontconfig and FreeType with a Latin and a CJK
  # face, the embedded media player over libmpv, the waiting page through
  # litehtml
  libx11-dev libxext-dev libxtst-dev
  libfontconfig-dev libfreetype-dev fonts-dejavu-core fonts-wqy-microhei
  libmpv-dev liblitehtml-dev
  # test tools
  ffmpeg
  xvfb xauth openbox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
