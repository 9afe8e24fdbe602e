// Serves one file on 127.0.0.1 for the network benchmarks: every request gets the whole file
// (Content-Length, sendfile). Prints the port, then serves until its standard input closes.
#include "support/network_test_server.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: network_bench_server FILE\n";
        return 2;
    }
    const std::filesystem::path file = argv[1];
    const auto size = std::filesystem::file_size(file);
    vantrix::test::ScriptedServer server([&](vantrix::test::ScriptedConnection& c) {
        c.send(
            fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nContent-Type: application/octet-stream\r\n"
                        "Connection: close\r\n\r\n",
                        size));
        c.send_file(file);
    });
    std::cout << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
