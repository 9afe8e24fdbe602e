#!/usr/bin/env bash
# Installs the system packages the build and the tests need. Safe to run again:
# apt-get is only called when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libarchive-dev libssl-dev libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev zlib1g-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev
  clang-16 libclang-rt-16-dev clang-format
  nodejs npm
  xvfb xauth dbus dbus-x11 chromium fonts-wqy-microhei fonts-noto-color-emoji webkit2gtk-driver
  curl unzip zip
  # a real systemd with a user manager in private namespaces (tests/systemd)
  systemd dbus-user-session iproute2
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# A machine that already has a newer Node.js from elsewhere keeps it.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's build tools (Vite, Vitest, playwright-core) need Node.js 20 or later.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20 or later is needed to build the page (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi
