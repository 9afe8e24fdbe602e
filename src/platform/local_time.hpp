#pragma once

#include <ctime>

namespace vantrix::platform {

// The calendar time of `t` in the user's time zone (TZ, else the system's).
std::tm local_time(std::time_t t);

}  // namespace vantrix::platform
