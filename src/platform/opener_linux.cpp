#include "platform/opener.hpp"

#include "platform/environment.hpp"

namespace vantrix::platform {
namespace {

class SystemOpener final : public Opener {
public:
    explicit SystemOpener(std::shared_ptr<ProcessRunner> runner) : runner_(std::move(runner)) {}

    std::expected<void, std::string> open(const std::string& target) override {
        Command cmd;
        cmd.program = opener_program();
        // A relative path that begins with "-" would be read as an option.
        cmd.args.push_back(target.starts_with("-") ? "./" + target : target);
        auto pid = runner_->start(cmd);
        if (!pid) return std::unexpected(pid.error());
        return {};
    }

private:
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
