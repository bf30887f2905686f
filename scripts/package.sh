#!/usr/bin/env bash
# Builds the Debian package of the server from the committed HEAD: a fresh clone, so that
# nothing untracked or uncommitted can end up in it. Installs the build dependencies that
# debian/control names first. The .deb, .changes and .buildinfo land in build/package/ (or
# the directory given), which holds nothing else afterwards.
#
#   scripts/package.sh                  -> build/package/tallirow_<version>_amd64.deb
#   scripts/package.sh /tmp/out
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$(realpath -m "${1:-build/package}")

./scripts/install-deps.sh
SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"

rm -rf "$OUT"
mkdir -p "$OUT"
# The clone has the same path in every run on this machine, whichever checkout it comes from,
# so that the compiler cache finds the objects of earlier runs (the build records its source
# path); runs take turns.
WORK=/var/tmp/tallirow-package
exec {lock}>/var/tmp/tallirow-package.lock
flock "$lock"
rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
git clone --quiet --no-hardlinks "$ROOT" "$WORK/tallirow"
cd "$WORK/tallirow"

if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get build-dep -y -qq ./
fi

# debhelper gives the build a HOME of its own; the compiler cache stays the shared one.
if command -v ccache >/dev/null; then
  CCACHE_DIR=$(ccache -k cache_dir)
  export CCACHE_DIR
fi
DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b
find .. -maxdepth 1 -type f -exec mv -t "$OUT" {} +
ls "$OUT"
