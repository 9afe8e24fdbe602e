#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Small servers on 127.0.0.1 that stand where a gateway should be: one that answers every
// request with a fixed HTTP status (also a proxy that answers 502 to anything), one that
// accepts and never answers, one that answers late, one that closes each connection at once.
namespace vantrix::test {

class LoopbackServer {
public:
    enum class Behaviour { answer, silent, close_at_once };

    static std::unique_ptr<LoopbackServer> answering(int status);
    // Answers each request with `status` only `delay` after it arrived.
    static std::unique_ptr<LoopbackServer> answering_after(std::chrono::milliseconds delay, int status);
    static std::unique_ptr<LoopbackServer> silent();
    static std::unique_ptr<LoopbackServer> closing();

    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string url() const;
    std::size_t connections() const { return connections_.load(); }
    // The request heads received, in order.
    std::vector<std::string> requests() const;

    LoopbackServer(Behaviour behaviour, int status);

private:
    void run();
    void serve(int fd);

    Behaviour behaviour_;
    int status_;
    std::chrono::milliseconds delay_{0};
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> connections_{0};
    std::vector<int> held_;  // connections of the silent server, closed on stop
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace vantrix::test
