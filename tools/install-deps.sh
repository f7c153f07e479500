#!/bin/sh
# Installs what the two builds and the tests need on a Debian 12 machine. Idempotent: when
# everything is present it only checks and returns.
set -eu
export DEBIAN_FRONTEND=noninteractive

need="build-essential g++-multilib cmake ninja-build googletest libgtest-dev nasm dpkg-dev python3 \
 g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev \
 wine wine32:i386 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386 libasound2:i386 libpulse0:i386 fonts-wine \
 xvfb xauth x11-utils x11-apps xdotool xclip imagemagick ghostscript python3-xlib python3-mpmath \
 pulseaudio pulseaudio-utils socat strace valgrind libc6-dbg:i386 \
 libjpeg62-turbo-dev libpcre3-dev libgsm1-dev libmpeg3-dev \
 libjpeg62-turbo-dev:i386 libpcre3-dev:i386 libgsm1-dev:i386 libmpeg3-dev:i386 \
 clang libclang-rt-14-dev lua5.4 luajit zlib1g-dev:i386 libpixman-1-dev:i386"

missing=""
for p in $need; do
  case "$p" in *:*) q="$p" ;; *) q="$p" ;; esac
  dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
if [ -f /etc/apt/sources.list.d/debian.sources ] && ! grep -q 'deb-src' /etc/apt/sources.list.d/debian.sources; then
  $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
fi
echo "installing:$missing"
$SUDO apt-get update -q
# wine keeps its Recommends (GL, ALSA, fonts); everything else goes without
$SUDO apt-get install -y -q wine wine32:i386
$SUDO apt-get install -y -q --no-install-recommends $need
