#!/usr/bin/env bash
# Installs the system packages the build and the tests need, then makes sure of a Node.js the
# build can use (scripts/node-env.sh: the system's when it is Node.js 20 or later with npm 10 or
# later, else the project's own, fetched once into ~/.cache/vantrix-node). Safe to run again:
# apt-get is only called when something is missing. The package names suit Debian 12 and 13
# alike; the clang of the fuzz targets is the one this release offers (below).
#
# Without root, apt-get runs through sudo when `sudo -n` works; otherwise the set-up stops before
# doing anything and names the command to run as root. SIGINT, SIGTERM and SIGHUP end it at once,
# with the step it was running.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libarchive-dev libssl-dev libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev zlib1g-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 chromium fonts-wqy-microhei fonts-noto-color-emoji webkit2gtk-driver
  curl unzip zip ca-certificates
  # a real systemd with a user manager in private namespaces (tests/systemd)
  systemd dbus-user-session iproute2
)
# Debian's node and npm fetch the project's own Node.js when no usable one is there; a machine
# that already has a node and an npm (of any version) keeps its own. One without the other is
# not enough to fetch with.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

# The fuzz targets need a clang with its libFuzzer runtime (libclang-rt-<N>-dev); 16 is the
# oldest that compiles them against libstdc++'s std::expected. Debian 12 offers 16 (its default
# clang, 14, is too old), Debian 13 its default 19.
readonly FUZZ_CLANG_MIN=16
# Used only while apt has no package lists yet (a fresh container): the release's own pair.
declare -A FUZZ_CLANG_BY_RELEASE=([12]=16 [13]=19)
readonly STOP_GRACE_SECONDS=5

say() { echo "setup: $*" >&2; }

release_name() {
  local name
  name=$( (. /etc/os-release && echo "${PRETTY_NAME:-}") 2>/dev/null || true)
  echo "${name:-this release}"
}

# The named packages that apt can install (those with a candidate version).
apt_offers() {
  [ $# -gt 0 ] || return 0
  apt-cache policy "$@" 2>/dev/null | awk '
    /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1); sub(/:[a-z0-9]+$/, "", name); next }
    /^  Candidate:/ && $2 != "(none)" && name != "" { print name; name = "" }'
}

# The named packages that dpkg has installed.
installed_of() {
  [ $# -gt 0 ] || return 0
  dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' || true
}

# Chooses the clang of the fuzz targets: a pair (clang-<N>, libclang-rt-<N>-dev) already
# installed, else the release's default clang when it is new enough, else the oldest new
# enough one it offers; by the release's number while apt knows of no clang at all. Sets
# fuzz_clang (empty: none) and fuzz_clang_from (installed, apt, release or none).
choose_fuzz_clang() {
  local versions n default offered have
  fuzz_clang= fuzz_clang_from=none
  have=" $(installed_of 'clang-[0-9]*' 'libclang-rt-[0-9]*-dev' | tr '\n' ' ') "
  mapfile -t versions < <(sed -n 's/^ *clang-\([0-9][0-9]*\)$/\1/p' <<<"${have// /$'\n'}" | sort -n -r)
  for n in "${versions[@]}"; do
    if [ "$n" -ge "$FUZZ_CLANG_MIN" ] && [[ $have == *" libclang-rt-$n-dev "* ]]; then
      fuzz_clang=$n fuzz_clang_from=installed
      return 0
    fi
  done
  mapfile -t versions < <(apt-cache pkgnames clang- 2>/dev/null | sed -n 's/^clang-\([0-9][0-9]*\)$/\1/p' | sort -n -u)
  if [ ${#versions[@]} -gt 0 ]; then
    fuzz_clang_from=apt
    local names=()
    for n in "${versions[@]}"; do
      [ "$n" -ge "$FUZZ_CLANG_MIN" ] && names+=("clang-$n" "libclang-rt-$n-dev")
    done
    [ ${#names[@]} -gt 0 ] || return 0
    offered=" $(apt_offers "${names[@]}" | tr '\n' ' ') "
    default=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1 || true)
    for n in ${default:+"$default"} "${versions[@]}"; do
      if [ "$n" -ge "$FUZZ_CLANG_MIN" ] && [[ $offered == *" clang-$n "* && $offered == *" libclang-rt-$n-dev "* ]]; then
        fuzz_clang=$n
        return 0
      fi
    done
    return 0
  fi
  local release
  release=$( (. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}") 2>/dev/null || true)
  if [ "${release%%:*}" = debian ] && [ -n "${FUZZ_CLANG_BY_RELEASE[${release#*:}]:-}" ]; then
    fuzz_clang=${FUZZ_CLANG_BY_RELEASE[${release#*:}]}
    fuzz_clang_from=release
  fi
}

# The packages of the list (and the fuzz targets' clang) that are not installed.
find_missing() {
  local wanted=("${packages[@]}")
  [ -z "$fuzz_clang" ] || wanted+=("clang-$fuzz_clang" "libclang-rt-$fuzz_clang-dev")
  local have=" $(installed_of "${wanted[@]}" | tr '\n' ' ') " p
  missing=()
  for p in "${wanted[@]}"; do
    [[ $have == *" $p "* ]] || missing+=("$p")
  done
}

# ---- stopping when told -------------------------------------------------------------------
# apt-get and the Node.js step run in the background and are waited for, so that a signal
# reaches the trap at once; the trap ends that step (SIGTERM: a background child of a script
# does not see SIGINT) and waits for it, bounded.
child=

alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

on_signal() {
  local sig=$1 i
  trap '' INT TERM HUP
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    for ((i = 0; i < STOP_GRACE_SECONDS * 10; i++)); do
      alive "$child" || break
      sleep 0.1
    done
    kill -KILL "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  trap - "$sig"
  kill -s "$sig" "$$"
  exit 1
}
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP

# Runs <command> in the background (with this script's standard input) and waits for it.
run_step() {
  local rc=0
  "$@" <&0 &
  child=$!
  wait "$child" || rc=$?
  child=
  return "$rc"
}

choose_fuzz_clang
find_missing

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
      sudo_cmd=(sudo)
    else
      # One line that works as it is in a root shell and with sudo in front of it.
      {
        echo "setup: these Debian packages are missing and installing them needs root (no root, and no sudo that works without a password):"
        echo "  ${missing[*]}"
        echo "Run this one command as root (in a root shell such as 'su -', or with sudo in front of it), then run this command again as yourself:"
        echo "  sh -c 'apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}'"
      } >&2
      exit 1
    fi
  fi
  # A fresh machine's own updates often hold dpkg's lock at first boot: wait for them, bounded.
  lock_wait=(-o DPkg::Lock::Timeout=900)
  echo "updating the package lists"
  rc=0
  run_step "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q "${lock_wait[@]}" || rc=$?
  if [ "$rc" != 0 ]; then
    say "apt-get update ended with status $rc (its messages above say why); nothing was installed"
    exit "$rc"
  fi
  # Without package lists at first, the clang was taken from the release's number: ask apt now.
  if [ "$fuzz_clang_from" = release ] || [ "$fuzz_clang_from" = none ]; then
    choose_fuzz_clang
    find_missing
  fi
  [ -n "$fuzz_clang" ] || say "$(release_name) offers no clang $FUZZ_CLANG_MIN or later with its libFuzzer runtime: the fuzz targets are left out of the build"
  # apt-get refuses the whole list for one name it does not know: name those first.
  offered=" $(apt_offers "${missing[@]}" | tr '\n' ' ') "
  unknown=()
  for p in "${missing[@]}"; do
    [[ $offered == *" $p "* ]] || unknown+=("$p")
  done
  if [ ${#unknown[@]} -gt 0 ]; then
    say "the package lists of $(release_name) have no ${unknown[*]}: apt-get would install none of the missing packages (${missing[*]}); nothing was installed"
    exit 1
  fi
  echo "installing: ${missing[*]}"
  rc=0
  run_step "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${lock_wait[@]}" "${missing[@]}" || rc=$?
  if [ "$rc" != 0 ]; then
    say "apt-get install ended with status $rc (its messages above say why)"
    exit "$rc"
  fi
fi

# The page's build tools (Vite, Vitest, playwright-core) need Node.js 20 or later with npm 10 or
# later; node-env.sh says which one is used and why.
run_step bash "$here/node-env.sh" --install >/dev/null
