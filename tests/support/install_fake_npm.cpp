/*
 * Writes a shell script that stands in for npm and reads back the log it keeps. The constructor
 * fills the script's one @RECORD@ marker with the record path and makes the file executable. Each
 * run then appends a block from "call" to "end" to that record. calls() turns the blocks back into
 * NpmCall values in the order the runs happened.
 */
#include "support/install_fake_npm.hpp"

#include "support/machine_env.hpp"

#include <fstream>
#include <sstream>

namespace vantrix::test {
namespace {

// Each call appends "call", one "arg <text>" line per argument, "cwd <folder>", "path <PATH>",
// "fetch_timeout <value>" when npm_config_fetch_timeout is set, and "end"; arguments hold no
// line feeds in these tests.
constexpr const char* kScript = R"SH(#!/bin/sh
record='@RECORD@'
{
  echo call
  for a in "$@"; do printf 'arg %s\n' "$a"; done
  printf 'cwd %s\n' "$(pwd)"
  printf 'path %s\n' "$PATH"
  [ -n "${npm_config_fetch_timeout+set}" ] && printf 'fetch_timeout %s\n' "$npm_config_fetch_timeout"
  echo end
} >> "$record"
[ -n "$FAKE_NPM_STDOUT" ] && printf '%s' "$FAKE_NPM_STDOUT"
[ -n "$FAKE_NPM_STDERR" ] && printf '%s' "$FAKE_NPM_STDERR" >&2
prefix=
global=
offline=
verb=$1
shift
target=
while [ $# -gt 0 ]; do
  case "$1" in
    -g) global=1 ;;
    --offline) offline=1 ;;
    --prefix) shift; prefix=$1 ;;
    -*) ;;
    *) target=$1 ;;
  esac
  shift
done
# Seconds of work: nothing at all, a line every quarter second, or bytes to a file that often.
work() {
  case "$1" in
    silent) sleep "$2" ;;
    lines|bytes)
      n=$(( $2 * 4 ))
      while [ "$n" -gt 0 ]; do
        if [ "$1" = lines ]; then echo "fetching $n"; else printf '%4096s' . >> "$FAKE_NPM_WORK_FILE"; fi
        sleep 0.25
        n=$(( n - 1 ))
      done ;;
  esac
}
if [ "$verb" = install ] && [ -n "$global" ]; then
  [ -n "$FAKE_NPM_GLOBAL_WORK" ] && work $FAKE_NPM_GLOBAL_WORK
  [ "${FAKE_NPM_GLOBAL_EXIT:-0}" = 0 ] || exit "$FAKE_NPM_GLOBAL_EXIT"
  mkdir -p "$prefix/lib/node_modules" "$prefix/bin"
  ln -sfn "$target" "$prefix/lib/node_modules/openclaw"
  ln -sfn ../lib/node_modules/openclaw/openclaw.mjs "$prefix/bin/openclaw"
  exit 0
fi
if [ "$verb" = install ] && [ -n "$offline" ]; then
  [ -n "$FAKE_NPM_OFFLINE_STDERR" ] && printf '%s' "$FAKE_NPM_OFFLINE_STDERR" >&2
  exit "${FAKE_NPM_OFFLINE_EXIT:-${FAKE_NPM_LOCAL_EXIT:-0}}"
fi
if [ "$verb" = install ]; then
  [ -n "$FAKE_NPM_LOCAL_WORK" ] && work $FAKE_NPM_LOCAL_WORK
  exit "${FAKE_NPM_LOCAL_EXIT:-0}"
fi
if [ "$verb" = ping ]; then
  [ -n "$FAKE_NPM_PING_STDERR" ] && printf '%s' "$FAKE_NPM_PING_STDERR" >&2
  exit "${FAKE_NPM_PING_EXIT:-0}"
fi
if [ "$verb" = uninstall ]; then
  [ -n "$FAKE_NPM_UNINSTALL_WORK" ] && work $FAKE_NPM_UNINSTALL_WORK
  [ "${FAKE_NPM_UNINSTALL_EXIT:-0}" = 0 ] || exit "$FAKE_NPM_UNINSTALL_EXIT"
  rm -f "$prefix/lib/node_modules/openclaw" "$prefix/bin/openclaw"
  exit 0
fi
exit 0
)SH";

}  // namespace

FakeNpm::FakeNpm(const std::filesystem::path& node_dir, const std::filesystem::path& record)
    : program_(node_dir / "npm"), record_(record) {
    std::string script = kScript;
    const std::string marker = "@RECORD@";
    // The path lands inside single quotes in the script, so it must hold no single quote itself.
    script.replace(script.find(marker), marker.size(), record.string());
    write_text(program_, script);
    // The bits replace any earlier ones, giving 0750; without the execute bit the program could
    // not run the script as npm.
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec);
}

std::vector<NpmCall> FakeNpm::calls() const {
    std::vector<NpmCall> out;
    // Before any call the record does not exist, the stream reads nothing and the list is empty.
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
        // A "call" line opens a new NpmCall; lines before the first one and "end" lines are
        // skipped, and each prefix is cut by its own length. For example, the lines call, arg
        // install, arg -g, cwd /h, path /bin, end give args {"install", "-g"}, cwd "/h", path
        // "/bin" and no fetch_timeout.
        if (line == "call")
            out.emplace_back();
        else if (out.empty() || line == "end")
            continue;
        else if (line.starts_with("arg "))
            out.back().args.push_back(line.substr(4));
        else if (line.starts_with("cwd "))
            out.back().cwd = line.substr(4);
        else if (line.starts_with("path "))
            out.back().path = line.substr(5);
        else if (line.starts_with("fetch_timeout "))
            out.back().fetch_timeout = line.substr(14);
    }
    // A block cut short, without its "end", still yields a call with the fields read so far.
    return out;
}

}  // namespace vantrix::test
