/*
 * Converts a time_t to local calendar fields with the thread-safe localtime_r.
 */
#include "platform/local_time.hpp"

namespace vantrix::platform {

std::tm local_time(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

}  // namespace vantrix::platform
