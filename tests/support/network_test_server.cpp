/*
 * A thread-per-connection HTTP test server on loopback. The constructor binds a kernel-chosen port
 * and starts accept_loop, which starts a serve thread for each accepted socket. serve reads one
 * request, records it under the mutex and hands a ScriptedConnection to the script. Every loop and
 * send checks the shared stopping_ flag, so stop() can end them: it joins the acceptor, shuts down
 * the open sockets, joins the workers and closes descriptors last.
 */
#include "support/network_test_server.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace vantrix::test {
namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Every wait is cut into slices this long, so a set stopping flag is seen within about 20 ms.
constexpr int kPollSliceMs = 20;
constexpr std::chrono::seconds kRequestReadLimit{10};

bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int listen_on_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // sin_port stays 0, so the kernel picks a free port; getsockname then reads it back into
    // `port`.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The descriptor is closed before throwing, so a failed bind or listen leaks nothing.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Reads one request (head and a Content-Length body) with a bounded wait.
std::optional<HttpRequestRecord> read_request(int fd, const std::atomic<bool>& stopping) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + kRequestReadLimit;
    std::size_t head_end = std::string::npos;
    std::size_t body_size = 0;
    HttpRequestRecord r;
    char buffer[8192];
    for (;;) {
        // Done once head and body are complete: for example, head_end 40 and Content-Length 10
        // need 40 + 4 + 10 = 54 bytes.
        if (head_end != std::string::npos && data.size() >= head_end + 4 + body_size) break;
        if (stopping || std::chrono::steady_clock::now() > deadline) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A timeout or poll error just goes round again, checking stopping and the deadline again.
        if (::poll(&p, 1, kPollSliceMs) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end == std::string::npos) {
                if (data.size() > kMaxHeadBytes) return std::nullopt;
                continue;
            }
            // raw_head keeps the closing blank line; the views below point into it and not into
            // data, which keeps growing.
            r.raw_head = data.substr(0, head_end + 4);
            std::string_view head(r.raw_head);
            const std::size_t line_end = head.find("\r\n");
            const std::string_view first = head.substr(0, line_end);
            const std::size_t sp1 = first.find(' ');
            const std::size_t sp2 = first.find(' ', sp1 + 1);
            r.method = std::string(first.substr(0, sp1));
            // sp2 - sp1 - 1 is the target's length: in "GET /a HTTP/1.1", sp1 3 and sp2 6 give
            // length 2, "/a".
            r.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
            std::size_t pos = line_end + 2;
            while (pos < head_end) {
                const std::size_t e = head.find("\r\n", pos);
                const std::string_view line = head.substr(pos, e - pos);
                const std::size_t colon = line.find(':');
                // Lines without a colon are skipped; values lose leading spaces and tabs and
                // trailing spaces, tabs and carriage returns.
                if (colon != std::string_view::npos)
                    r.headers.emplace_back(std::string(line.substr(0, colon)),
                                           std::string(trim(line.substr(colon + 1))));
                pos = e + 2;
            }
            // A missing or unparsable Content-Length leaves body_size 0, so the request ends at
            // the head.
            if (auto cl = r.header("Content-Length")) std::from_chars(cl->data(), cl->data() + cl->size(), body_size);
        }
    }
    r.body = data.substr(head_end + 4, body_size);
    return r;
}

}  // namespace

std::optional<std::string> HttpRequestRecord::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) return v;
    return std::nullopt;
}

// Loops because send may write only part of the buffer; MSG_NOSIGNAL makes a closed peer an error
// return instead of SIGPIPE.
bool ScriptedConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping_) return false;
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ScriptedConnection::send_file(const std::filesystem::path& file) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st{};
    ::fstat(in, &st);
    off_t offset = 0;
    bool ok = true;
    while (offset < st.st_size && !stopping_) {
        const ssize_t n = ::sendfile(fd_, in, &offset, static_cast<std::size_t>(st.st_size - offset));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            ok = false;
            break;
        }
    }
    ::close(in);
    return ok && offset == st.st_size;
}

bool ScriptedConnection::pause(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_) return false;
        // Sleeps at most 5 ms per turn so a stop is noticed soon; the added 1 ms keeps the last
        // short sleep from rounding down to zero.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            std::chrono::milliseconds(5),
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()) +
                std::chrono::milliseconds(1)));
    }
    return !stopping_;
}

bool ScriptedConnection::respond(int status, std::string_view body, std::string_view extra_headers) {
    // The reason phrase is always "Status"; extra_headers must end each of its lines with CRLF,
    // since the blank line follows it directly.
    return send(fmt::format("HTTP/1.1 {} Status\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n", status,
                            body.size(), extra_headers)) &&
           send(body);
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    listen_fd_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() { stop(); }

std::string ScriptedServer::url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::vector<HttpRequestRecord> ScriptedServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void ScriptedServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, kPollSliceMs) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        ++connections_;
        open_fds_.push_back(fd);
        // Descriptors and threads are recorded under the lock so that stop() can shut them down
        // and join them.
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedServer::serve(int fd) {
    if (auto request = read_request(fd, stopping_)) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        ScriptedConnection connection(fd, stopping_, std::move(*request));
        // After the script returns, the socket is only shut down; stop() does the close, so the
        // descriptor number stays unused while it is still in open_fds_.
        script_(connection);
    }
    ::shutdown(fd, SHUT_RDWR);
}

void ScriptedServer::stop() {
    // exchange makes a second call, such as the destructor's after an explicit stop(), return at
    // once.
    if (stopping_.exchange(true)) return;
    // The acceptor is joined before the lock is taken, so no worker can be added after workers_ is
    // swapped out.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // shutdown wakes any worker blocked in send, so the joins below can finish.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::close(fd);
    open_fds_.clear();
    ::close(listen_fd_);
}

std::uint16_t unused_loopback_port() {
    std::uint16_t port = 0;
    ::close(listen_on_loopback(port));
    return port;
}

}  // namespace vantrix::test
