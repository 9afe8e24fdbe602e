#!/usr/bin/env bash
# scripts/node-env.sh and scripts/setup.sh against stand-in programs first on PATH, in a private
# HOME and cache: which Node.js the build takes, and the stop without root or a working sudo.
#   setup_test.sh <checkout>
set -uo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrix-setup-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A folder with a stand-in node and npm reporting the given versions. The npm answers nothing
# but --version: every registry request fails, as on a machine without the registry.
standin() {
  local dir=$1 node_v=$2 npm_v=$3
  mkdir -p "$dir"
  printf '#!/bin/sh\n[ "$1" = --version ] && { echo v%s; exit 0; }\nexit 3\n' "$node_v" > "$dir/node"
  printf '#!/bin/sh\n[ "$1" = --version ] && { echo %s; exit 0; }\necho "npm ERR! network: registry unreachable" >&2; exit 1\n' "$npm_v" > "$dir/npm"
  chmod 755 "$dir/node" "$dir/npm"
}

# Runs node-env.sh with <bin folder> first on PATH and a fresh HOME; sets rc, out, err.
choose() {
  local bin=$1 home=$2
  shift 2
  out=$(env -i HOME="$home" PATH="$bin:/usr/bin:/bin" "$@" bash "$src/scripts/node-env.sh" 2>"$work/err")
  rc=$?
  err=$(cat "$work/err")
}

own_cache() { mkdir -p "$1/.cache/vantrix-node/24.24.0"; standin "$1/.cache/vantrix-node/24.24.0/bin" 24.24.0 11.21.3; }

# case | node on PATH | npm beside it | own Node.js in the cache | expected folder ("" = refused) | words of the message
cases=(
  "Debian 12's own|18.20.4|9.2.0|no||v18.20.4 with npm 9.2.0"
  "an old node with a new npm|18.20.4|10.8.2|no||Node.js 20 or later"
  "a new node with an old npm|22.11.0|9.2.0|no||npm 10 or later"
  "new enough|22.11.0|10.9.0|no|PATH|using the system's Node.js v22.11.0"
  "Node.js 20 exactly|20.0.0|10.0.0|no|PATH|using the system's"
  "too old, the own one fetched before|18.20.4|9.2.0|yes|OWN|the project's own Node.js v24.24.0"
  "too old, nothing fetched|18.20.4|9.2.0|no||run scripts/setup.sh"
)
i=0
for c in "${cases[@]}"; do
  IFS='|' read -r name node_v npm_v own want words <<<"$c"
  i=$((i + 1))
  home=$work/home$i
  mkdir -p "$home"
  standin "$work/bin$i" "$node_v" "$npm_v"
  [ "$own" = yes ] && own_cache "$home"
  choose "$work/bin$i" "$home"
  case $want in
    PATH) want=$work/bin$i ;;
    OWN) want=$home/.cache/vantrix-node/24.24.0/bin ;;
  esac
  if [ -n "$want" ]; then
    [ "$rc" -eq 0 ] && [ "$out" = "$want" ] || fail "$name: exit $rc, chose '$out', expected $want ($err)"
  else
    [ "$rc" -ne 0 ] && [ -z "$out" ] || fail "$name: exit $rc, chose '$out', expected a refusal ($err)"
  fi
  [[ $err == *"$words"* ]] || fail "$name: the message '$err' does not say '$words'"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$name: more than one line: $err"
done

# A script that put the project's own first on PATH gets it again, for the same reason.
own=$work/home6/.cache/vantrix-node/24.24.0/bin
out=$(env -i HOME="$work/home6" PATH="$own:$work/bin6:/usr/bin:/bin" bash "$src/scripts/node-env.sh" 2>"$work/err")
rc=$?
err=$(cat "$work/err")
[ "$rc" -eq 0 ] && [ "$out" = "$own" ] && [[ $err == *"v18.20.4 with npm 9.2.0"* ]] \
  || fail "the own Node.js first on PATH: exit $rc, chose '$out' ($err)"

# VANTRIX_NODE_DIR names the Node.js: an old one there is refused even when PATH has a new one.
standin "$work/given-old/bin" 18.20.4 9.2.0
standin "$work/path-new" 22.11.0 10.9.0
choose "$work/path-new" "$work/home-given" VANTRIX_NODE_DIR="$work/given-old"
[ "$rc" -ne 0 ] && [ -z "$out" ] && [[ $err == *"VANTRIX_NODE_DIR"*"v18.20.4"* ]] \
  || fail "VANTRIX_NODE_DIR with Node.js 18: exit $rc, chose '$out' ($err)"
standin "$work/given-new/bin" 24.1.0 11.0.0
choose "$work/bin1" "$work/home-given" VANTRIX_NODE_DIR="$work/given-new"
[ "$rc" -eq 0 ] && [ "$out" = "$work/given-new/bin" ] || fail "VANTRIX_NODE_DIR with Node.js 24: exit $rc, chose '$out' ($err)"

# --install without a registry: a clear refusal that names what is needed, and no half-made
# Node.js left in the cache.
mkdir -p "$work/home-offline"
out=$(env -i HOME="$work/home-offline" XDG_CACHE_HOME="$work/home-offline/xdg" PATH="$work/bin1:/usr/bin:/bin" \
  bash "$src/scripts/node-env.sh" --install 2>"$work/err")
rc=$?
err=$(cat "$work/err")
[ "$rc" -ne 0 ] && [ -z "$out" ] || fail "--install without a registry: exit $rc, chose '$out'"
[[ $err == *"could not fetch the project's own Node.js from the npm registry"*"registry unreachable"*"VANTRIX_NODE_DIR"* ]] \
  || fail "--install without a registry: the message does not say what is needed: $err"
left=$(find "$work/home-offline/xdg/vantrix-node" -mindepth 1 -not -name .lock 2>/dev/null)
[ -z "$left" ] || fail "--install without a registry left: $left"

# setup.sh as an ordinary user, packages missing: without a working sudo it stops before any
# apt-get and names the packages and the one command for root; with one, apt-get runs through it.
sys=$work/sys
mkdir -p "$sys"
standin "$sys" 22.11.0 10.9.0
printf '#!/bin/sh\n[ "$1" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id "$@"\n' > "$sys/id"
printf '#!/bin/sh\nexit 1\n' > "$sys/dpkg-query"
printf '#!/bin/sh\necho "apt-get $*" >> "%s/calls"\n' "$work" > "$sys/apt-get"
chmod 755 "$sys/id" "$sys/dpkg-query" "$sys/apt-get"
for sudo in none password works; do
  rm -f "$work/calls" "$sys/sudo"
  case $sudo in
    password) printf '#!/bin/sh\necho "sudo: a password is required" >&2\nexit 1\n' > "$sys/sudo" ;;
    works) printf '#!/bin/sh\n[ "$1" = -n ] && shift\necho "sudo $*" >> "%s/calls"\nexec "$@"\n' "$work" > "$sys/sudo" ;;
  esac
  [ -f "$sys/sudo" ] && chmod 755 "$sys/sudo"
  # PATH without /usr/bin's sudo: a machine that has none, or the stand-in.
  mkdir -p "$work/usrbin-$sudo"
  for tool in bash env grep cat wc timeout find flock uname mktemp dirname head tail tr rm mkdir sed true; do
    ln -sf "$(type -P "$tool")" "$work/usrbin-$sudo/$tool"
  done
  out=$(env -i HOME="$work/home-setup" PATH="$sys:$work/usrbin-$sudo" bash "$src/scripts/setup.sh" 2>"$work/err")
  rc=$?
  err=$(cat "$work/err")
  if [ "$sudo" = works ]; then
    [ "$rc" -eq 0 ] || fail "setup with a working sudo: exit $rc ($err)"
    grep -q '^sudo env DEBIAN_FRONTEND=noninteractive apt-get install' "$work/calls" 2>/dev/null \
      || fail "setup with a working sudo: apt-get did not run through it: $(cat "$work/calls" 2>/dev/null)"
    # A fresh machine's first-boot updates hold dpkg's lock: the install waits for it, bounded.
    grep -q 'apt-get install .*-o DPkg::Lock::Timeout=[0-9]' "$work/calls" 2>/dev/null \
      || fail "setup: apt-get install does not wait for dpkg's lock: $(cat "$work/calls" 2>/dev/null)"
  else
    [ "$rc" -eq 1 ] || fail "setup without sudo ($sudo): exit $rc"
    [ ! -e "$work/calls" ] || fail "setup without sudo ($sudo) ran: $(cat "$work/calls")"
    [[ $err == *"needs root"*"build-essential"*"apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends build-essential"* ]] \
      || fail "setup without sudo ($sudo): the message names no packages or command: $err"
    [[ $err != *"nodejs"* ]] || fail "setup without sudo ($sudo) asks for Debian's nodejs although a node is there: $err"
  fi
done

[ "$failures" -eq 0 ] && echo "set-up choices: all cases passed"
exit $((failures > 0))
