/*
 * Runs a one-thread TCP server on a loopback port the kernel picks. The constructor binds, learns
 * the port with getsockname and starts run(), which polls the listening socket and a wake pipe and
 * serves each accepted connection to the end before accepting the next. serve() records the
 * request head under the mutex, then answers, holds or closes the connection by its behaviour. The
 * destructor wakes run() through the pipe, joins the thread and only then closes the descriptors.
 */
#include "support/gateway_servers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace vantrix::test {
namespace {

constexpr int kPollMs = 2000;
// Reading a head stops once it holds 16 KiB, with or without its blank line.
constexpr std::size_t kMaxHead = 16 * 1024;

}  // namespace

std::unique_ptr<LoopbackServer> LoopbackServer::answering(int status) {
    return std::make_unique<LoopbackServer>(Behaviour::answer, status);
}
std::unique_ptr<LoopbackServer> LoopbackServer::answering_after(std::chrono::milliseconds delay, int status) {
    auto server = std::make_unique<LoopbackServer>(Behaviour::answer, status);
    server->delay_ = delay;
    return server;
}
std::unique_ptr<LoopbackServer> LoopbackServer::silent() {
    return std::make_unique<LoopbackServer>(Behaviour::silent, 0);
}
std::unique_ptr<LoopbackServer> LoopbackServer::closing() {
    return std::make_unique<LoopbackServer>(Behaviour::close_at_once, 0);
}

LoopbackServer::LoopbackServer(Behaviour behaviour, int status) : behaviour_(behaviour), status_(status) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed address carries port 0, so bind takes any free port and getsockname reports which
    // one.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("loopback server: cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    // Joining before closing keeps the thread from polling descriptors that are already closed.
    const char byte = 0;
    (void)::write(wake_[1], &byte, 1);
    thread_.join();
    for (int fd : held_) ::close(fd);
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) ::close(fd);
}

std::string LoopbackServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<std::string> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::run() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // The wake pipe is checked first, so a stop never waits to serve one more pending client.
        if (fds[1].revents) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        serve(fd);
    }
}

void LoopbackServer::serve(int fd) {
    if (behaviour_ == Behaviour::close_at_once) {
        ::close(fd);
        return;
    }
    // Read the request head (bounded in size and time).
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
        pollfd p{fd, POLLIN, 0};
        // A client that stays silent for 2 seconds, or closes, ends the read; its partial,
        // possibly empty head is still recorded.
        if (::poll(&p, 1, kPollMs) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
    }
    if (behaviour_ == Behaviour::silent) {
        held_.push_back(fd);
        return;
    }
    // The delay blocks the only serving thread, so other connections wait in the backlog
    // meanwhile.
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    const std::string body = fmt::format("status {}\n", status_);
    const std::string answer = fmt::format(
        "HTTP/1.1 {} Canned\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status_,
        body.size(), body);
    (void)::write(fd, answer.data(), answer.size());
    ::close(fd);
}

}  // namespace vantrix::test
