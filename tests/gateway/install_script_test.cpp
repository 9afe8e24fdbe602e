// run_install_script: the shell script fetched over HTTPS only, into a private file, and run
// with bash; the PowerShell form on a system without it.

#include "commands/cli_install_script.hpp"
#include "support/call.hpp"
#include "support/machine_env.hpp"
#include "support/test_context.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

using namespace vantrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Folds success or failure into one string, so a single comparison covers both the value and the
// error text.
std::string outcome(const bridge::CommandResult& r) { return r ? "=" + r->dump() : "!" + r.error(); }

// A self-signed certificate for 127.0.0.1, written as PEM files.
void write_self_signed(const fs::path& cert_file, const fs::path& key_file) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago, so small clock differences do not reject it, for one day.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients check an IP address against the subjectAltName, not the CN. Marking it a CA lets the
    // certificate be its own issuer in curl's bundle.
    for (const auto& [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signed with its own key, and the issuer equals the subject, which makes it self-signed.
    X509_sign(cert, key, EVP_sha256());
    FILE* c = std::fopen(cert_file.c_str(), "w");
    PEM_write_X509(c, cert);
    std::fclose(c);
    FILE* k = std::fopen(key_file.c_str(), "w");
    // Written without a cipher, so the server loads the key with no passphrase.
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
}

struct InstallScriptFixture : ::testing::Test {
    test::MachineEnv machine;
    test::TestContext tc;
    fs::path cert = machine.root / "cert.pem";
    fs::path key = machine.root / "key.pem";
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    // Prints its arguments, a padded line, a blank line and a line on stderr, then exits 0. The
    // first test shows which of these reach the log.
    std::string script = "#!/bin/bash\necho \"args: $*\"\necho \"  spaced  \"\necho\necho oops >&2\nexit 0\n";

    void SetUp() override {
        write_self_signed(cert, key);
        // curl trusts this certificate alone for the test.
        machine.env.set("CURL_CA_BUNDLE", cert.string());
        server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        // Captures this, so a test can change script before running it.
        server->Get("/install.sh", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(script, "text/x-shellscript");
        });
        server->Get("/redirect/install.sh", [](const httplib::Request&, httplib::Response& res) {
            // Points to plain http, to show that a redirect there is not followed.
            res.set_redirect("http://127.0.0.1:9/install.sh");
        });
        server->Get("/missing/install.sh", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // Binds to a free port chosen by the system, and listens on a thread of its own.
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        // Waits up to 500 × 10 ms = 5 s for the server before the base URL is used.
        for (int i = 0; i < 500 && !server->is_running(); ++i) std::this_thread::sleep_for(10ms);
        tc.settings.openclaw_install_base_url = fmt::format("https://127.0.0.1:{}", port);
    }
    void TearDown() override {
        // Stop first: listen_after_bind returns only then, so the join can finish.
        server->stop();
        thread.join();
    }
    bridge::CommandResult run(std::string type, std::vector<std::string> flags = {}) {
        return test::call_command(tc.ctx, "run_install_script", {{"scriptType", type}, {"flags", flags}});
    }
    // Files left in the temporary folder.
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> out;
        // Walks machine.tmp recursively, so any downloaded script file still there shows up.
        for (const auto& e : fs::recursive_directory_iterator(machine.tmp)) out.push_back(e.path());
        return out;
    }
};

TEST_F(InstallScriptFixture, TheShellScriptRunsWithEachFlagAsOneArgument) {
    // "$*" joins the arguments with spaces, so "a b" and "it's" each arriving whole yields exactly
    // "args: --no-onboard a b it's".
    const auto r = run("sh", {"--no-onboard", "a b", "it's"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, true);
    EXPECT_EQ(tc.sink.log_lines(), (std::vector<std::string>{"正在执行官方安装脚本 (sh)", "args: --no-onboard a b it's",
                                                             "  spaced  ", "oops", "官方安装脚本执行成功 ✅"}));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallScriptFixture, AFailingScriptReportsItsCleanedStandardError) {
    // Only stderr goes into the error, trimmed and stripped of the colour codes, which gives
    // "broken".
    script = "#!/bin/bash\necho before\necho $'  \\e[31mbroken\\e[0m  ' >&2\nexit 3\n";
    const auto r = run("sh");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "安装脚本执行失败: broken");
    EXPECT_EQ(tc.sink.log_lines().back(), r.error());
    script = "#!/bin/bash\nexit 1\n";
    // With no stderr, the error ends after the colon.
    EXPECT_EQ(outcome(run("sh")), "!安装脚本执行失败: ");
}

TEST_F(InstallScriptFixture, OnlyHttpsIsFetched) {
    // A 404 from the server is reported as a download failure.
    tc.settings.openclaw_install_base_url = fmt::format("https://127.0.0.1:{}/missing", port);
    EXPECT_EQ(outcome(run("sh")), "!无法下载安装脚本");

    // A redirect to plain http is not followed.
    tc.settings.openclaw_install_base_url = fmt::format("https://127.0.0.1:{}/redirect", port);
    EXPECT_EQ(outcome(run("sh")), "!无法下载安装脚本");

    // An http base is refused by name before anything is fetched.
    tc.settings.openclaw_install_base_url = "http://127.0.0.1:9";
    EXPECT_EQ(outcome(run("sh")), "!OpenClaw 官方安装地址必须使用 HTTPS: http://127.0.0.1:9");
    tc.settings.openclaw_install_base_url = "";
    EXPECT_EQ(outcome(run("sh")), "!未配置 OpenClaw 官方安装地址");
    // No downloaded file is left behind after any of these failures.
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallScriptFixture, AnUntrustedServerIsRefused) {
    machine.env.unset("CURL_CA_BUNDLE");
    // With no CA bundle and a certificate file that does not exist, nothing trusts the self-signed
    // certificate.
    machine.env.set("SSL_CERT_FILE", (machine.root / "none.pem").string());
    EXPECT_EQ(outcome(run("sh")), "!无法下载安装脚本");
}

TEST_F(InstallScriptFixture, OtherScriptTypesAreRefusedAfterTheFirstLine) {
    // The type is matched exactly: "SH" is refused like "bash" and the empty type.
    for (const char* type : {"SH", "bash", ""}) {
        EXPECT_EQ(outcome(run(type)), fmt::format("!不支持的脚本类型: {}", type));
    }
    // The start line is logged before a type is refused.
    EXPECT_EQ(tc.sink.log_lines(), (std::vector<std::string>{"正在执行官方安装脚本 (SH)", "正在执行官方安装脚本 (bash)",
                                                             "正在执行官方安装脚本 ()"}));
    const auto r = run("ps1");
    ASSERT_FALSE(r);
    // On a system without PowerShell, ps1 fails at run time with this prefix.
    EXPECT_TRUE(r.error().starts_with("PowerShell 执行失败: ")) << r.error();
}

TEST(PowerShellCommand, EachFlagIsOneQuotedString) {
    // With no flags, nothing follows iex.
    EXPECT_EQ(commands::cli::powershell_install_command("https://openclaw.example", {}),
              "irm https://openclaw.example/install.ps1 | iex");
    // Each flag is single-quoted with any inner quote doubled, so "a b; rm x" stays one string and
    // "it's" becomes 'it''s'.
    EXPECT_EQ(commands::cli::powershell_install_command("https://openclaw.example", {"-Tag", "a b; rm x", "it's"}),
              "irm https://openclaw.example/install.ps1 | iex '-Tag' 'a b; rm x' 'it''s'");
}

}  // namespace
