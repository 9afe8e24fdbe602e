#include "base/loopback_http.hpp"

// GCC reports a null dereference inside asio's scheduler once it is inlined here; the
// library's own code is not at fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#pragma GCC diagnostic pop
#include <fmt/format.h>

#include <string>

namespace vantrix::core {
namespace {

// A response head larger than this is no gateway's; the probe stops reading there.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// "HTTP/1.1 404 Not Found" -> 404; anything else -> nothing.
std::optional<int> status_of(std::string_view head) {
    const auto eol = head.find("\r\n");
    const auto line = head.substr(0, eol);
    if (!line.starts_with("HTTP/") || line.size() < 12) return std::nullopt;
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos || sp + 4 > line.size()) return std::nullopt;
    int status = 0;
    for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        status = status * 10 + (line[i] - '0');
    }
    if (sp + 4 < line.size() && line[sp + 4] != ' ') return std::nullopt;
    if (status < 100) return std::nullopt;
    return status;
}

}  // namespace

std::optional<int> loopback_http_status(std::uint16_t port, std::string_view target,
                                        std::chrono::milliseconds timeout) {
    return loopback_http_probe(port, target, timeout).status;
}

LoopbackProbe loopback_http_probe(std::uint16_t port, std::string_view target, std::chrono::milliseconds timeout) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::steady_timer deadline(io, timeout);
    asio::streambuf head(kMaxHeadBytes);
    const std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: */*\r\nConnection: close\r\n\r\n", target, port);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);

    LoopbackProbe probe;
    bool timed_out = false;
    deadline.async_wait([&](const std::error_code& ec) {
        if (ec) return;
        timed_out = true;
        socket.close();
    });
    socket.async_connect(endpoint, [&](const std::error_code& ec) {
        // A refused connection ends here at once; one the time cut off still counts as late
        // (a listener whose queue is full drops the handshake).
        if (ec) {
            deadline.cancel();
            return;
        }
        asio::async_write(socket, asio::buffer(request), [&](const std::error_code& wec, std::size_t) {
            if (wec) {
                deadline.cancel();
                return;
            }
            asio::async_read_until(socket, head, "\r\n\r\n", [&](const std::error_code& rec, std::size_t n) {
                if (!rec) {
                    const auto data = head.data();
                    const std::string text(asio::buffers_begin(data), asio::buffers_begin(data) + static_cast<long>(n));
                    probe.status = status_of(text);
                }
                deadline.cancel();
            });
        });
    });
    io.run();
    std::error_code ignored;
    socket.close(ignored);
    if (probe.status)
        probe.outcome = LoopbackProbe::Outcome::answered;
    else if (timed_out)
        probe.outcome = LoopbackProbe::Outcome::no_answer_in_time;
    return probe;
}

}  // namespace vantrix::core
