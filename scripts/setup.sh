#!/usr/bin/env bash
# Installs the system packages the build and the tests need, then makes sure of a Node.js the
# build can use (scripts/node-env.sh: the system's when it is Node.js 20 or later with npm 10 or
# later, else the project's own, fetched once into ~/.cache/vantrix-node). Safe to run again:
# apt-get is only called when something is missing.
#
# Without root, apt-get runs through sudo when `sudo -n` works; otherwise the set-up stops before
# doing anything and names the command to run as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libarchive-dev libssl-dev libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev zlib1g-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev
  clang-16 libclang-rt-16-dev clang-format
  xvfb xauth dbus dbus-x11 chromium fonts-wqy-microhei fonts-noto-color-emoji webkit2gtk-driver
  curl unzip zip ca-certificates
  # a real systemd with a user manager in private namespaces (tests/systemd)
  systemd dbus-user-session iproute2
)
# Debian's node and npm fetch the project's own Node.js when no usable one is there; a machine
# that already has a node and an npm (of any version) keeps its own.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
      sudo_cmd=(sudo)
    else
      {
        echo "setup: these Debian packages are missing and installing them needs root (no root, and no sudo that works without a password):"
        echo "  ${missing[*]}"
        echo "Run this one command as root (for instance in 'su -'), then run this command again as yourself:"
        echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
      } >&2
      exit 1
    fi
  fi
  echo "installing: ${missing[*]}"
  # A fresh machine's own updates often hold dpkg's lock at first boot: wait for them, bounded.
  lock_wait=(-o DPkg::Lock::Timeout=900)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q "${lock_wait[@]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${lock_wait[@]}" "${missing[@]}"
fi

# The page's build tools (Vite, Vitest, playwright-core) need Node.js 20 or later with npm 10 or
# later; node-env.sh says which one is used and why.
bash "$here/node-env.sh" --install >/dev/null
