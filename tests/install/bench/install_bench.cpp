// Benchmark driver (not a test): runs an install command through the command bridge once, as
// the page would, and exits 0 when the answer is a success.
//   install_bench ARCHIVE INSTALL_DIR                 silent_install_node
//   install_bench ARCHIVE INSTALL_DIR DEPS_ARCHIVE    silent_install_openclaw with prebuilt
//                                                     dependencies (run it with no node on PATH
//                                                     to measure the unpacking alone)
#include "support/call.hpp"
#include "support/test_context.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: install_bench ARCHIVE INSTALL_DIR [DEPS_ARCHIVE]\n");
        return 2;
    }
    vantrix::test::TestContext tc;
    using vantrix::bridge::Json;
    const auto r = argc == 3 ? vantrix::test::call_command(tc.ctx, "silent_install_node",
                                                           Json{{"archivePath", argv[1]}, {"installDir", argv[2]}},
                                                           std::chrono::minutes(10))
                             : vantrix::test::call_command(tc.ctx, "silent_install_openclaw",
                                                           Json{{"archivePath", argv[1]},
                                                                {"installDir", argv[2]},
                                                                {"nodePath", ""},
                                                                {"depsArchivePath", argv[3]}},
                                                           std::chrono::minutes(10));
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    // A zip without a node folder is a soft failure of the command, but its unpacking is what
    // is measured; only a failed call counts as a failed run.
    std::printf("%s\n", r->dump().c_str());
    return 0;
}
