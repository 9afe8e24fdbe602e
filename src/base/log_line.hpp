#pragma once

#include <functional>
#include <string_view>

namespace vantrix::core {

// Where a step sends the lines it reports as it goes; the commands hand them on to the page
// as log events, tests record them.
using LogLine = std::function<void(std::string_view)>;

}  // namespace vantrix::core
