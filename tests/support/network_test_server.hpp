#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A scripted HTTP server on 127.0.0.1 for the network tests: every connection gets one
// request, parsed, and the script answers with whatever bytes, pauses and closes it likes
// (canned answers, no Content-Length, early close, a stall). Stopping closes every socket
// and joins every thread, so a stalled script ends with the server.
namespace vantrix::test {

struct HttpRequestRecord {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;
    std::string raw_head;

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

class ScriptedConnection {
public:
    ScriptedConnection(int fd, const std::atomic<bool>& stopping, HttpRequestRecord request)
        : fd_(fd), stopping_(stopping), request_(std::move(request)) {}
    const HttpRequestRecord& request() const { return request_; }
    // Answers false once the peer has gone or the server stops.
    bool send(std::string_view bytes);
    // Sends a whole file with sendfile (for the benchmarks).
    bool send_file(const std::filesystem::path& file);
    // Sleeps up to `d`, cut short when the server stops; answers false when it did.
    bool pause(std::chrono::milliseconds d);
    // Sends a complete answer with a Content-Length and "Connection: close".
    bool respond(int status, std::string_view body, std::string_view extra_headers = {});

private:
    int fd_;
    const std::atomic<bool>& stopping_;
    HttpRequestRecord request_;
};

class ScriptedServer {
public:
    using Script = std::function<void(ScriptedConnection&)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}{path}"
    std::string url(std::string_view path = "/") const;
    std::vector<HttpRequestRecord> requests() const;
    std::size_t connection_count() const;
    void stop();

private:
    void accept_loop();
    void serve(int fd);

    Script script_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::vector<HttpRequestRecord> requests_;
    std::size_t connections_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
std::uint16_t unused_loopback_port();

}  // namespace vantrix::test
