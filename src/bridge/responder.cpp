/*
 * Holds at most one pending reply and runs it once.
 */
#include "bridge/responder.hpp"

namespace vantrix::bridge {

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (reply_) answer(std::unexpected(std::string("调用未得到应答")));
        reply_ = std::move(other.reply_);
        other.reply_ = nullptr;
    }
    return *this;
}

Responder::~Responder() {
    if (reply_) answer(std::unexpected(std::string("调用未得到应答")));
}

void Responder::answer(CommandResult result) {
    if (!reply_) return;
    // The reply is taken out and reply_ cleared before it runs, so answered() is already true
    // inside it and a nested answer is ignored.
    auto reply = std::move(reply_);
    reply_ = nullptr;
    reply(std::move(result));
}

}  // namespace vantrix::bridge
