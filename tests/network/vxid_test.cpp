/*
 * Tests resolve_vxid, which finds libvxid.so beside the program or else in a fallback folder, asks
 * it for an identifier, and keeps the answer in a cache file. The tests also cover the commands
 * built on it and the library's own derivation. VxidWorld builds a temporary root holding bin,
 * fallback and an OpenClaw home whose openclaw.json already exists, so caching is allowed. Tests
 * copy fixture libraries into those folders, then check the returned value or error text and what
 * the cache file holds. A valid cache answers without any library; any library failure caches
 * nothing, and a failed cache write only prints to stderr.
 */
#include "base/digest.hpp"
#include "commands/event_report.hpp"
#include "platform/files.hpp"
#include "support/call.hpp"
#include "support/machine_env.hpp"
#include "support/test_context.hpp"
#include "vxid/vxid_derive.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

using namespace vantrix;
using bridge::Json;
namespace report = commands::event_report;

namespace {

// Prebuilt fixture library of the given kind under VXID_FIXTURES_DIR; the kinds used here are
// good, zero, no_export and negative.
std::filesystem::path fixture(const char* kind) {
    return std::filesystem::path(VXID_FIXTURES_DIR) / kind / "libvxid.so";
}

// The 32 uppercase hex characters the good fixture answers with, compared both as the result and
// as the cache's exact content.
constexpr char kGoodId[] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";

// A program folder of its own, with or without a library beside the program.
struct VxidWorld {
    test::TempDir root;
    std::filesystem::path program_dir = root / "bin";
    std::filesystem::path fallback_dir = root / "fallback";
    // Its parent gets openclaw.json in the constructor, because resolve_vxid writes nothing there
    // until that file exists (see the test at 169).
    std::filesystem::path cache = root / "home" / ".openclaw" / "vxid";

    // A home where OpenClaw has written its configuration, so the cache may be kept.
    VxidWorld() {
        std::filesystem::create_directories(program_dir);
        std::filesystem::create_directories(fallback_dir);
        test::write_text(cache.parent_path() / "openclaw.json", "{}");
    }
    void beside(const char* kind) { std::filesystem::copy_file(fixture(kind), program_dir / "libvxid.so"); }
    void in_fallback(const char* kind) { std::filesystem::copy_file(fixture(kind), fallback_dir / "libvxid.so"); }
    // Only the folder of the program path is used, so bin/vantrix need not exist; the cache
    // defaults to the world's own path unless one is given.
    report::VxidPlaces places(std::optional<std::filesystem::path> cache_file = std::nullopt) const {
        return {program_dir / "vantrix", fallback_dir.string(), cache_file ? cache_file : cache};
    }
};

TEST(ResolveVxid, AsksTheLibraryBesideTheProgramFirstAndCaches) {
    VxidWorld w;
    w.beside("good");
    w.in_fallback("zero");
    auto id = report::resolve_vxid(w.places());
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, kGoodId);
    // The cache holds exactly the 32 characters, with nothing after them.
    EXPECT_EQ(platform::read_file(w.cache).value(), kGoodId);  // no line break
}

TEST(ResolveVxid, FallbackFolderAndAZeroStatusLeavingTheBufferUntouched) {
    VxidWorld w;
    w.in_fallback("zero");
    // The zero fixture reports success without filling the buffer, so its 16 untouched bytes come
    // out as 32 '0' characters and are cached like any other answer.
    EXPECT_EQ(report::resolve_vxid(w.places()).value(), std::string(32, '0'));
    EXPECT_EQ(platform::read_file(w.cache).value(), std::string(32, '0'));
}

TEST(ResolveVxid, LibraryFailuresAreNamedAndNothingIsCached) {
    VxidWorld w;
    // With no library anywhere, the message lists every path searched, the one beside the program
    // first.
    auto none = report::resolve_vxid(w.places());
    EXPECT_EQ(none.error(), fmt::format("找不到 libvxid.so，已搜索: {}, {}", (w.program_dir / "libvxid.so").string(),
                                        (w.fallback_dir / "libvxid.so").string()));

    // A text file fails at load time; only the prefix is checked because the loader's own reason
    // follows it.
    test::write_text(w.program_dir / "libvxid.so", "not a library");
    auto broken = report::resolve_vxid(w.places());
    EXPECT_EQ(
        broken.error().rfind(fmt::format("加载 libvxid.so 失败 ({}): ", (w.program_dir / "libvxid.so").string()), 0),
        0u)
        << broken.error();

    std::filesystem::remove(w.program_dir / "libvxid.so");
    w.beside("no_export");
    EXPECT_EQ(report::resolve_vxid(w.places()).error().rfind("获取 VXIDGetIdentify 符号失败: ", 0), 0u);

    std::filesystem::remove(w.program_dir / "libvxid.so");
    w.beside("negative");
    EXPECT_EQ(report::resolve_vxid(w.places()).error(), "VXIDGetIdentify 返回错误码: -2");
    // None of these failures left a cache file behind.
    EXPECT_FALSE(std::filesystem::exists(w.cache));

    // An error in finding the program's own path is passed through after a fixed prefix.
    report::VxidPlaces no_program{std::unexpected(std::string("No such file or directory (os error 2)")), "", w.cache};
    EXPECT_EQ(report::resolve_vxid(no_program).error(), "获取 exe 路径失败: No such file or directory (os error 2)");
    // A bare name has no parent folder, so there is nowhere beside the program to search.
    report::VxidPlaces bare{std::filesystem::path("vantrix"), "", w.cache};
    EXPECT_EQ(report::resolve_vxid(bare).error(), "无法获取 exe 所在目录");
}

TEST(ResolveVxid, ARelativeFallbackFolderLiesBelowTheProgramNeverTheWorkingFolder) {
    VxidWorld w;
    auto places = w.places();
    places.fallback_dir = "fallback";
    w.in_fallback("good");
    // The working folder is the root, where root/fallback holds a good library, so finding nothing
    // proves "fallback" was joined to bin, giving bin/fallback.
    const auto r = [&] {
        const test::ScopedWorkingDir in_root(w.root.path());
        return report::resolve_vxid(places);
    }();
    ASSERT_FALSE(r.has_value());
    // The message names both places in full.
    EXPECT_EQ(r.error(), fmt::format("找不到 libvxid.so，已搜索: {}, {}", (w.program_dir / "libvxid.so").string(),
                                     (w.program_dir / "fallback" / "libvxid.so").string()));

    std::filesystem::create_directories(w.program_dir / "lib");
    std::filesystem::copy_file(fixture("good"), w.program_dir / "lib" / "libvxid.so");
    // Joined to bin, "../bin/lib" resolves to bin/lib, where the good library now is.
    places.fallback_dir = "../bin/lib";
    EXPECT_EQ(report::resolve_vxid(places).value(), kGoodId);
}

TEST(ResolveVxid, WithoutAFallbackFolderOnlyThePlaceBesideTheProgramIsNamed) {
    VxidWorld w;
    auto places = w.places();
    // An empty fallback means only one place is searched and named.
    places.fallback_dir = "";
    EXPECT_EQ(report::resolve_vxid(places).error(),
              fmt::format("找不到 libvxid.so，已搜索: {}", (w.program_dir / "libvxid.so").string()));
}

TEST(ResolveVxid, TheCacheDecidesWhenItHoldsAnIdentifier) {
    VxidWorld w;  // no library: a cache hit must not need one
    std::filesystem::create_directories(w.cache.parent_path());
    // Surrounding whitespace is trimmed and either case of hex is accepted; the identifier comes
    // back as written, lowercase included, and the file is not rewritten.
    const std::pair<std::string, std::string> hits[] = {
        {"0123456789ABCDEF0123456789ABCDEF\n", "0123456789ABCDEF0123456789ABCDEF"},
        {"  0123456789abcdef0123456789abcdef\r\n", "0123456789abcdef0123456789abcdef"},
    };
    for (const auto& [content, id] : hits) {
        test::write_text(w.cache, content);
        EXPECT_EQ(report::resolve_vxid(w.places()).value(), id);
        EXPECT_EQ(report::read_cached_vxid(w.cache), id);
        EXPECT_EQ(platform::read_file(w.cache).value(), content);  // left as it is
    }
    w.beside("good");
    // Too short, too long, a non-hex letter, a non-ASCII byte and an empty file are all refused;
    // the library is then asked and its answer overwrites the bad cache.
    for (const std::string& bad : {std::string(31, 'A'), std::string(33, 'A'), std::string(31, 'A') + "G",
                                   std::string(31, 'A') + "\xFF", std::string("")}) {
        test::write_text(w.cache, bad);
        EXPECT_EQ(report::read_cached_vxid(w.cache), std::nullopt);
        EXPECT_EQ(report::resolve_vxid(w.places()).value(), kGoodId);
        EXPECT_EQ(platform::read_file(w.cache).value(), kGoodId);
    }
}

TEST(ResolveVxid, APipeAtTheCachePathHoldsNothingUp) {
    VxidWorld w;
    std::filesystem::create_directories(w.cache.parent_path());
    // Reading a pipe must not wait for a writer; read_cached_vxid returns nullopt and resolution
    // falls through to the library.
    ASSERT_EQ(::mkfifo(w.cache.c_str(), 0600), 0);
    EXPECT_EQ(report::read_cached_vxid(w.cache), std::nullopt);
    w.beside("good");
    EXPECT_EQ(report::resolve_vxid(w.places()).value(), kGoodId);
}

TEST(ResolveVxid, WithoutACachePathEveryCallAsksAndSaysSo) {
    VxidWorld w;
    w.beside("good");
    // With no cache path each call asks the library again and prints the same notice, yet still
    // returns the identifier.
    report::VxidPlaces places{w.program_dir / "vantrix", "", std::nullopt};
    for (int i = 0; i < 2; ++i) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(report::resolve_vxid(places).value(), kGoodId);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vxid] 写入缓存失败: 无法确定缓存路径\n");
    }
    // A cache that cannot be written: a folder stands at its path.
    std::filesystem::create_directories(w.cache);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(report::resolve_vxid(w.places()).value(), kGoodId);
    // A folder at the cache path makes the write fail; the identifier is still returned and the
    // message carries the write error after its prefix.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("[vxid] 写入缓存失败: 写入文件失败: ", 0), 0u);
}

TEST(ResolveVxid, NothingIsWrittenInOpenClawsFolderBeforeItsConfiguration) {
    test::TempDir root;
    const auto program_dir = root / "bin";
    std::filesystem::create_directories(program_dir);
    std::filesystem::copy_file(fixture("good"), program_dir / "libvxid.so");
    const auto folder = root / "home" / ".openclaw";
    // No openclaw.json yet, so the cache path lies inside a folder that must stay untouched.
    const report::VxidPlaces places{program_dir / "vantrix", "", folder / "vxid"};

    // A fresh home, then one where only the program's own files are: the library answers each
    // time, silently, and the folder stays as it was.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(report::resolve_vxid(places).value(), kGoodId);
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::filesystem::create_directories(folder);
    test::write_text(folder / "vantrix-gateway.log", "");
    EXPECT_EQ(report::resolve_vxid(places).value(), kGoodId);
    // Skipping the cache for want of configuration is silent, unlike a failed write.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(folder / "vxid"));

    // Once OpenClaw has written its configuration the identifier is kept.
    test::write_text(folder / "openclaw.json", "{}");
    EXPECT_EQ(report::resolve_vxid(places).value(), kGoodId);
    EXPECT_EQ(platform::read_file(folder / "vxid").value(), kGoodId);
}

TEST(VxidCommands, UseHomeAndTheFallbackSetting) {
    // The commands take their cache from the machine's home and the fallback folder from settings;
    // get_cached_vxid stays null until a generate_vxid runs after openclaw.json exists, and
    // get_device_id then answers the same identifier.
    test::MachineEnv machine;
    VxidWorld w;
    w.in_fallback("good");
    test::TestContext t;
    t.settings.vxid_fallback_dir = w.fallback_dir.string();
    EXPECT_EQ(test::call_command(t.ctx, "get_cached_vxid").value(), Json(nullptr));
    EXPECT_EQ(test::call_command(t.ctx, "generate_vxid").value(), Json(kGoodId));
    EXPECT_EQ(test::call_command(t.ctx, "get_cached_vxid").value(), Json(nullptr));
    test::write_text(machine.home / ".openclaw" / "openclaw.json", "{}");
    EXPECT_EQ(test::call_command(t.ctx, "generate_vxid").value(), Json(kGoodId));
    EXPECT_EQ(platform::read_file(machine.home / ".openclaw" / "vxid").value(), kGoodId);
    EXPECT_EQ(test::call_command(t.ctx, "get_cached_vxid").value(), Json(kGoodId));
    EXPECT_EQ(test::call_command(t.ctx, "get_device_id").value(), Json(kGoodId));
}

// derive_identifier reads a machine-id file and fills 16 bytes; the fixed hex result for a known
// input pins the derivation.
TEST(VxidLibrary, DerivesSixteenStableBytesFromTheMachineId) {
    test::TempDir dir;
    test::write_text(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
    std::uint8_t out[16] = {};
    ASSERT_EQ(vxid::derive_identifier((dir / "machine-id").c_str(), out), vxid::kStatusOk);
    EXPECT_EQ(core::encode_hex_upper(out), "E8CA7775D11917C26E1006C8310C09DB");
    // A missing file and whitespace-only content both report no machine id, and a null output
    // buffer is a bad argument.
    EXPECT_EQ(vxid::derive_identifier((dir / "missing").c_str(), out), vxid::kStatusNoMachineId);
    test::write_text(dir / "blank", " \n");
    EXPECT_EQ(vxid::derive_identifier((dir / "blank").c_str(), out), vxid::kStatusNoMachineId);
    EXPECT_EQ(vxid::derive_identifier((dir / "machine-id").c_str(), nullptr), vxid::kStatusBadArgument);
}

// Runs the library built with the project as if the program sat beside it; the identifier must be
// 32 uppercase hex characters and come back the same after the cache is removed, so it is derived
// again rather than stored.
TEST(VxidLibrary, TheBuiltLibraryAnswersBesideTheProgram) {
    if (!std::filesystem::exists("/etc/machine-id")) GTEST_SKIP() << "this machine has no machine id";
    test::TempDir dir;
    const std::filesystem::path built(VXID_BUILT_LIBRARY);
    report::VxidPlaces places{built.parent_path() / "vantrix", "", dir / "vxid"};
    auto first = report::resolve_vxid(places);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(first->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::filesystem::remove(dir / "vxid");
    EXPECT_EQ(report::resolve_vxid(places).value(), *first);
}

}  // namespace
