#include "platform/opener.hpp"

#include "platform/environment.hpp"

#include <fmt/format.h>

namespace vantrix::platform {
namespace {

constexpr std::chrono::milliseconds kOpenerWait{10000};

class SystemOpener final : public Opener {
public:
    explicit SystemOpener(std::shared_ptr<ProcessRunner> runner) : runner_(std::move(runner)) {}

    std::expected<void, std::string> open(const std::string& target) override {
        auto pid = runner_->start(command_for(target));
        if (!pid) return std::unexpected(pid.error());
        return {};
    }

    std::expected<void, std::string> open_checked(const std::string& target) override {
        const Command cmd = command_for(target);
        // The opener hands the target to the handler and ends; a failure shows in its exit status.
        // One that keeps running (a handler started in its place) is taken as opened.
        auto ended = runner_->start_and_wait(cmd, kOpenerWait);
        if (!ended) return std::unexpected(ended.error());
        if (*ended && **ended != 0) return std::unexpected(fmt::format("{} 退出码 {}", cmd.program, **ended));
        return {};
    }

private:
    static Command command_for(const std::string& target) {
        Command cmd;
        cmd.program = opener_program();
        // A relative path that begins with "-" would be read as an option.
        cmd.args.push_back(target.starts_with("-") ? "./" + target : target);
        return cmd;
    }

    std::shared_ptr<ProcessRunner> runner_;
};

}  // namespace

std::string opener_program() {
    auto v = get_env("VANTRIX_OPENER");
    return v && !v->empty() ? *v : "xdg-open";
}

std::shared_ptr<Opener> make_system_opener(std::shared_ptr<ProcessRunner> runner) {
    return std::make_shared<SystemOpener>(std::move(runner));
}

}  // namespace vantrix::platform
