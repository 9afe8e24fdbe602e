#pragma once

#include "platform/process.hpp"

#include <expected>
#include <memory>
#include <string>

// Hands a path or an address to the desktop's own handler (a file manager, a browser).
namespace vantrix::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Starts the handler with `target` as its one argument and does not wait for it. The
    // error is the cause of a failed start.
    virtual std::expected<void, std::string> open(const std::string& target) = 0;
    // Like open(), but waits a short while for the handler to end: one that fails (a non-zero
    // exit status) is an error too. A handler still running by then counts as opened.
    virtual std::expected<void, std::string> open_checked(const std::string& target) { return open(target); }
};

// The program that opens things: $VANTRIX_OPENER when set (tests stub it), else xdg-open.
std::string opener_program();

// The desktop's opener, started through `runner`.
std::shared_ptr<Opener> make_system_opener(std::shared_ptr<ProcessRunner> runner);

}  // namespace vantrix::platform
