/*
 * Drives one bridge call from a test and waits for its answer. CallProbe hands out a Responder
 * whose first answer fulfils a promise. make_call packs a name, JSON arguments and that responder
 * into an Invocation. call_command passes the Invocation to handle_call, then blocks on the
 * probe's future and turns a timeout into an error result.
 */
#pragma once

#include "bridge/dispatch.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace vantrix::test {

// Sends one call through the bridge and collects its answers.
struct CallProbe {
    // The promise and counter sit in shared_ptrs, so each copy of the responder shares them with
    // the probe and keeps them alive even if the probe goes first.
    std::shared_ptr<std::promise<bridge::CommandResult>> promise =
        std::make_shared<std::promise<bridge::CommandResult>>();
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
    // Members initialise in declaration order, so the promise already exists when its future is
    // taken here.
    std::future<bridge::CommandResult> future = promise->get_future();

    bridge::Responder responder() {
        return bridge::Responder([p = promise, n = answers](bridge::CommandResult r) {
            // Only the first answer sets the value. Later ones only bump the counter, since
            // setting a promise twice throws future_error.
            if (n->fetch_add(1) == 0) p->set_value(std::move(r));
        });
    }
    // A zero-length wait polls the future without blocking.
    bool ready() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Waits at most `limit` for the answer.
    std::optional<bridge::CommandResult> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
        // future.get() consumes the result, so one probe yields its answer at most once.
        return future.get();
    }
};

inline bridge::Invocation make_call(std::string name, bridge::Json args, bridge::Responder responder) {
    return bridge::Invocation{std::move(name), bridge::Payload{std::move(args)}, std::move(responder)};
}

// Calls a command of the real table and waits for its answer.
inline bridge::CommandResult call_command(bridge::Context& ctx, std::string name,
                                          bridge::Json args = bridge::Json::object(),
                                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    CallProbe probe;
    bridge::handle_call(make_call(std::move(name), std::move(args), probe.responder()), ctx);
    auto r = probe.wait(limit);
    // A missing answer becomes an error result rather than an exception.
    if (!r) return std::unexpected(std::string("test: no answer in time"));
    return std::move(*r);
}

}  // namespace vantrix::test
