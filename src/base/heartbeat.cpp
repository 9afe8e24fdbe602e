/*
 * The constructor starts the jthread, which logs one line per scaled interval until the jthread's
 * destructor requests a stop and joins it.
 */
#include "base/heartbeat.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace vantrix::core {

Heartbeat::Heartbeat(LogLine log, std::string what, std::chrono::milliseconds interval, double speed)
    : beat_([log = std::move(log), what = std::move(what),
             interval = std::chrono::duration_cast<std::chrono::milliseconds>(interval / speed), speed,
             started = std::chrono::steady_clock::now()](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          // With a predicate that is never true, wait_for answers false both on timeout and on a
          // stop request. stop_requested tells the two apart, so a stop during the wait ends the
          // thread without logging.
          while (!wake.wait_for(lock, stop, interval, [] { return false; })) {
              if (stop.stop_requested()) return;
              // Real time elapsed, multiplied by speed: at speed 10, 3 real seconds are reported
              // as 30.
              const auto spent = (std::chrono::steady_clock::now() - started) * speed;
              const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(spent).count();
              log(fmt::format("{} 仍在运行，已用时 {} 秒...", what, seconds));
          }
      }) {}

}  // namespace vantrix::core
