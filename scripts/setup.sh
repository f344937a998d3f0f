#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages already present are
# skipped, and apt is not touched at all when nothing is missing.
#   scripts/setup.sh        what building and running the service needs (scripts/run.sh)
#   scripts/setup.sh test   that plus everything the tests, benchmarks and other builds need
set -euo pipefail

# Building and running the service (scripts/run.sh configures without tests and benchmarks).
packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev nlohmann-json3-dev libfmt-dev libcli11-dev
)
if [ "${1:-}" = "test" ]; then
  packages+=(
    git ncat
    googletest libgtest-dev libgmock-dev libbenchmark-dev liblcms2-dev
    # Fuzzing.
    clang libclang-rt-14-dev
    # The Windows build and its tests: MinGW-w64 (posix threads), Wine to run the .exe, python3
    # for the end-to-end client.
    g++-mingw-w64-x86-64-posix wine wine64 python3
    # The dashboard in a real browser: Debian's chromium, driven from Node by puppeteer-core.
    chromium nodejs
    # tethrin-cli in a real terminal (its interactive test).
    tmux
  )
  # Debian's nodejs comes without npm; a Node from elsewhere (NodeSource) brings its own, which
  # Debian's npm package would conflict with.
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
