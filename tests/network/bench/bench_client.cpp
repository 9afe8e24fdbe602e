// Runs the bodies of download_to_file and verify_local_file_hash once and prints the seconds
// they took, for the network benchmarks.
#include "commands/network.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Discards every event, so progress messages sent during the download are neither stored nor
// printed.
class NullSink : public vantrix::bridge::EventSink {
public:
    void send(std::string_view, std::string) override {}
};

}  // namespace

int main(int argc, char** argv) {
    namespace network = vantrix::commands::network;
    // The clock starts before the command runs, so the seconds printed at the end cover the
    // download or the hash.
    const auto start = std::chrono::steady_clock::now();
    if (argc == 4 && std::strcmp(argv[1], "download") == 0) {
        NullSink sink;
        // URL and destination from the command line, no expected digest, and step 2.
        auto r = network::download_file(sink, {argv[2], argv[3], std::nullopt, 2}, network::download_profile());
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
    } else if (argc == 3 && std::strcmp(argv[1], "hash") == 0) {
        auto r = network::check_file_hash(argv[2], "");
        if (!r || !r->exists) {
            std::fprintf(stderr, "%s\n", r ? "missing" : r.error().c_str());
            return 1;
        }
        // The hash goes to standard error, so standard output holds only the seconds.
        std::fprintf(stderr, "%s\n", r->local_hash->c_str());
    } else {
        std::fprintf(stderr, "usage: network_bench_client download URL DEST | hash FILE\n");
        // Exit code 2 for bad usage, apart from 1 for a failed run.
        return 2;
    }
    std::printf("%.4f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
