// A small child process for the tests of child processes and port listeners. Invoked as
//   machine_child MODE ARGS...
// or the way node is invoked with an entry script:
//   machine_child --disable-warning=... ENTRY MODE ARGS...
// Every mode ends by itself within its time bound.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long kMaxSleepMs = 60'000;

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kMaxSleepMs))); }

std::string link_of(const std::string& p) {
    char buf[4096];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string("?") : std::string(buf, static_cast<std::size_t>(n));
}

void write_file(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".part";
    {
        std::ofstream(tmp) << text;
    }
    std::rename(tmp.c_str(), path.c_str());
}

bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    std::string entry;
    if (!a.empty() && a[0].rfind("--disable-warning", 0) == 0) {
        if (a.size() < 2) return 64;
        entry = a[1];
        a.erase(a.begin(), a.begin() + 2);
    }
    if (a.empty()) return 64;
    const std::string mode = a[0];

    if (mode == "flood" && a.size() == 2) {
        // Both streams at once, in chunks, so a reader that reads only one of them stalls.
        const std::size_t total = std::stoul(a[1]);
        std::string chunk(4096, 'o');
        std::string echunk(4096, 'e');
        for (std::size_t done = 0; done < total; done += chunk.size()) {
            const std::size_t n = std::min(chunk.size(), total - done);
            if (!write_all(1, chunk.data(), n) || !write_all(2, echunk.data(), n)) return 3;
        }
        return 0;
    }
    if (mode == "print-env" && a.size() == 2) {
        const char* v = std::getenv(a[1].c_str());
        std::printf("%s", v ? v : "<unset>");
        return 0;
    }
    if (mode == "print-cwd") {
        std::printf("%s", link_of("/proc/self/cwd").c_str());
        return 0;
    }
    if (mode == "echo-args") {
        for (std::size_t i = 1; i < a.size(); ++i) std::printf("[%s]\n", a[i].c_str());
        return 0;
    }
    if (mode == "stdin-count") {
        std::size_t n = 0;
        char buf[256];
        ssize_t r;
        while ((r = ::read(0, buf, sizeof buf)) > 0) n += static_cast<std::size_t>(r);
        std::printf("%zu", n);
        return 0;
    }
    if (mode == "exit" && a.size() == 2) {
        std::fputs("to stdout\n", stdout);
        std::fputs("to stderr\n", stderr);
        return std::atoi(a[1].c_str());
    }
    if (mode == "bytes") {
        const char raw[] = {'o', 'k', ' ', '\xff', ' ', '\xe4', '\xbd', '\xa0', ' ', '\xe4', '\xbd'};
        write_all(1, raw, sizeof raw);
        return 0;
    }
    if (mode == "stubborn" && a.size() == 3) {
        // Ignores the request to end; says so in READYFILE once it does.
        std::signal(SIGTERM, SIG_IGN);
        write_file(a[1], "ready");
        sleep_ms(std::atol(a[2].c_str()));
        return 0;
    }
    if (mode == "sleep" && a.size() == 2) {
        sleep_ms(std::atol(a[1].c_str()));
        return 0;
    }
    if (mode == "grandchild-holds-pipes" && a.size() == 2) {
        // The grandchild keeps the inherited output open after this process has ended.
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            sleep_ms(std::atol(a[1].c_str()));
            _exit(0);
        }
        std::printf("grandchild=%d\n", static_cast<int>(pid));
        return 0;
    }
    if (mode == "leaves-child" && a.size() == 2) {
        // A child of its own that keeps none of the inherited streams and outlives this
        // process unless something ends it.
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int fd = 0; fd < 3; ++fd) ::close(fd);
            sleep_ms(std::atol(a[1].c_str()));
            _exit(0);
        }
        std::printf("grandchild=%d\n", static_cast<int>(pid));
        return 0;
    }
    if (mode == "open-tty" && a.size() == 1) {
        // Whether the process has a terminal it can open.
        const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
        std::printf("%s\n", fd >= 0 ? "opened" : std::strerror(errno));
        return 0;
    }
    if (mode == "report" && a.size() == 3) {
        // Where and how it was started, then it stays for a while.
        std::string text;
        text += "pid=" + std::to_string(::getpid()) + "\n";
        text += "sid=" + std::to_string(::getsid(0)) + "\n";
        text += "pgid=" + std::to_string(::getpgid(0)) + "\n";
        text += "cwd=" + link_of("/proc/self/cwd") + "\n";
        for (int fd = 0; fd < 3; ++fd)
            text += "fd" + std::to_string(fd) + "=" + link_of("/proc/self/fd/" + std::to_string(fd)) + "\n";
        text += "entry=" + entry + "\n";
        const char* path = std::getenv("PATH");
        text += std::string("PATH=") + (path ? path : "<unset>") + "\n";
        write_file(a[1], text);
        sleep_ms(std::atol(a[2].c_str()));
        return 0;
    }
    if (mode == "hup-proof" && (a.size() == 3 || a.size() == 4)) {
        // hup-proof REPORTFILE MS [helper]: ignores SIGHUP (as does the helper it may start in
        // its group, which keeps none of the inherited streams), says where it runs, then waits.
        std::signal(SIGHUP, SIG_IGN);
        pid_t helper = 0;
        if (a.size() == 4 && a[3] == "helper") {
            std::fflush(stdout);
            helper = ::fork();
            if (helper == 0) {
                for (int fd = 0; fd < 3; ++fd) ::close(fd);
                sleep_ms(std::atol(a[2].c_str()));
                _exit(0);
            }
        }
        std::string stat;
        std::getline(std::ifstream("/proc/self/stat"), stat);
        // The controlling terminal: the fifth field after the command's ")".
        std::string tty = "?";
        if (const auto close = stat.rfind(')'); close != std::string::npos) {
            std::istringstream fields(stat.substr(close + 1));
            std::string f;
            for (int i = 0; i < 5 && fields >> f; ++i) tty = f;
        }
        std::string text;
        text += "pid=" + std::to_string(::getpid()) + "\n";
        text += "sid=" + std::to_string(::getsid(0)) + "\n";
        text += "pgid=" + std::to_string(::getpgid(0)) + "\n";
        text += "tty=" + tty + "\n";
        text += "helper=" + std::to_string(helper) + "\n";
        write_file(a[1], text);
        sleep_ms(std::atol(a[2].c_str()));
        return 0;
    }
    if (mode == "list-fds" && a.size() == 2) {
        // The open descriptors, without the one that reads the list, into FILE.
        std::string text;
        DIR* dir = ::opendir("/proc/self/fd");
        if (!dir) return 4;
        const std::string own = std::to_string(::dirfd(dir));
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == own) continue;
            text += name + " " + link_of("/proc/self/fd/" + name) + "\n";
        }
        ::closedir(dir);
        write_file(a[1], text);
        return 0;
    }
    if (mode == "listen" && (a.size() == 5 || a.size() == 6)) {
        // listen ADDRESS PORT PORTFILE MS [EXTRA]: listens (IPv6 when the address has a colon;
        // "::" is dual-stack), writes the port it got, waits. EXTRA more listeners on ports of
        // the system's choice come first, so the one asked for stands late in the socket table.
        const bool v6 = a[1].find(':') != std::string::npos;
        const int extra = a.size() == 6 ? std::atoi(a[5].c_str()) : 0;
        for (int i = 0; i < extra; ++i) {
            const int e = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(e, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(e, 1) != 0) return 7;
        }
        const int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const auto port = htons(static_cast<std::uint16_t>(std::atoi(a[2].c_str())));
        sockaddr_storage storage{};
        socklen_t len = 0;
        if (v6) {
            int zero = 0;
            ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
            auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
            addr->sin6_family = AF_INET6;
            addr->sin6_port = port;
            if (::inet_pton(AF_INET6, a[1].c_str(), &addr->sin6_addr) != 1) return 5;
            len = sizeof *addr;
        } else {
            auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
            addr->sin_family = AF_INET;
            addr->sin_port = port;
            if (::inet_pton(AF_INET, a[1].c_str(), &addr->sin_addr) != 1) return 5;
            len = sizeof *addr;
        }
        if (::bind(s, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(s, 16) != 0) return 6;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&storage), &len);
        const auto got = v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&storage)->sin_port;
        write_file(a[3], std::to_string(ntohs(got)));
        sleep_ms(std::atol(a[4].c_str()));
        return 0;
    }
    return 64;
}
