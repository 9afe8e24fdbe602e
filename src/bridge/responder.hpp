#pragma once

#include "bridge/command.hpp"

#include <functional>
#include <string>

namespace vantrix::bridge {

// Answers one page call exactly once. Later answers are ignored; a responder dropped
// without an answer rejects the call, so the page never waits forever.
class Responder {
public:
    using Reply = std::function<void(CommandResult)>;

    Responder() = default;
    explicit Responder(Reply reply) : reply_(std::move(reply)) {}
    Responder(Responder&& other) noexcept : reply_(std::move(other.reply_)) { other.reply_ = nullptr; }
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void answer(CommandResult result);
    void resolve(Json value) { answer(std::move(value)); }
    void reject(std::string error) { answer(std::unexpected(std::move(error))); }
    bool answered() const { return !reply_; }

private:
    Reply reply_;
};

}  // namespace vantrix::bridge
