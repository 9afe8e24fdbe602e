#include "support/recording_sink.hpp"

#include <nlohmann/json.hpp>

namespace vantrix::test {

// Keeps only log events and pulls the "line" string out of each JSON payload; a payload without it
// throws.
std::vector<std::string> RecordingSink::log_lines() const {
    std::vector<std::string> lines;
    for (const auto& e : events())
        if (e.name == bridge::kLogEvent)
            lines.push_back(nlohmann::json::parse(e.payload).at("line").get<std::string>());
    return lines;
}

}  // namespace vantrix::test
