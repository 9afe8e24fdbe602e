/*
 * Tests for a registry kept as one JSON file per hive, driven through free functions that resolve
 * the hive's file, then write, read, create and delete keys and values. Each test first builds a
 * `test::MachineEnv`, whose environment variables decide where `hive_file` points, so it must
 * exist before any registry call. Reads answer an expected holding an optional value: an error for
 * damage or an unreachable folder, an empty optional for anything missing. The tests also cover
 * case-insensitive matching, damage kept apart from good data, file permissions and writers on
 * several threads.
 */
#include "platform/registry.hpp"
#include "platform/files.hpp"
#include "support/machine_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace vantrix;
using platform::Hive;
using platform::RegType;
using platform::RegValue;

namespace {

// A Run key path used as a sample key by several tests; the backslashes are part of the key's name
// in the JSON file.
constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Reads and parses the whole hive file; `value()` and `parse` throw when the file is missing or
// damaged, so it is only used where the hive is known to be good.
nlohmann::json hive_doc(Hive hive) {
    return nlohmann::json::parse(platform::read_file(platform::hive_file(hive)).value());
}

TEST(Registry, HiveFilesLieBelowTheRootOrTheirDefaultFolders) {
    test::MachineEnv m;
    // While the registry root variable is set, each hive is a file named after the hive directly
    // inside that folder.
    EXPECT_EQ(platform::hive_file(Hive::current_user), m.registry / "HKEY_CURRENT_USER.json");
    EXPECT_EQ(platform::hive_file(Hive::local_machine), m.registry / "HKEY_LOCAL_MACHINE.json");
    m.env.unset("VANTRIX_REGISTRY_ROOT");
    // Without the root, the current user's hive lies under the configuration folder the
    // environment gives.
    EXPECT_EQ(platform::hive_file(Hive::current_user), m.config / "vantrix" / "registry" / "HKEY_CURRENT_USER.json");
    EXPECT_EQ(platform::hive_file(Hive::local_machine), "/etc/vantrix/registry/HKEY_LOCAL_MACHINE.json");
    // A relative configuration folder is not used; the current user's hive falls back to the home
    // folder's `.config`.
    m.env.set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(platform::hive_file(Hive::current_user),
              m.home / ".config" / "vantrix" / "registry" / "HKEY_CURRENT_USER.json");
}

TEST(Registry, EveryTypeRoundTripsThroughTheFile) {
    test::MachineEnv m;
    // One value of each type, each at an edge: a string with quotes, a semicolon and non-ASCII
    // text, a list with an empty member in the middle, the largest DWORD and QWORD, bytes at both
    // ends of their range, and an untyped value with no data.
    const std::vector<RegValue> values = {
        RegValue::sz("C:\\a;\"引号\""),
        RegValue::expand_sz("%USERPROFILE%\\bin"),
        RegValue::multi_sz({"one", "", "two"}),
        RegValue::dword(0xFFFFFFFFu),
        RegValue::qword(0xFFFFFFFFFFFFFFFFull),
        RegValue::binary({0x00, 0xAB, 0xFF}),
        RegValue{RegType::none, std::vector<std::uint8_t>{}},
    };
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_TRUE(platform::write_reg_value(Hive::current_user, "K", "v" + std::to_string(i), values[i]));
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto r = platform::read_reg_value(Hive::current_user, "K", "v" + std::to_string(i));
        // The outer check is that the read succeeded, the inner one that the value was there.
        ASSERT_TRUE(r && *r) << i;
        EXPECT_EQ(**r, values[i]) << i;
    }
    const auto doc = hive_doc(Hive::current_user);
    // Types are stored by their registry names, and binary data as lowercase hex: bytes 0x00,
    // 0xAB, 0xFF become "00abff".
    EXPECT_EQ(doc["K"]["v1"]["type"], "REG_EXPAND_SZ");
    EXPECT_EQ(doc["K"]["v5"]["data"], "00abff");
    struct stat st{};
    ASSERT_EQ(::stat(platform::hive_file(Hive::current_user).c_str(), &st), 0);
    // Only the owner may read and write the hive.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing is left behind but the hive and its lock.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(m.registry)) {
        ++files;
        EXPECT_TRUE(e.path().filename() == "HKEY_CURRENT_USER.json" ||
                    e.path().filename() == "HKEY_CURRENT_USER.json.lock")
            << e.path();
    }
    // Exactly two entries, so the lock file stays after the writes and no other file is left.
    EXPECT_EQ(files, 2u);
}

TEST(Registry, KeysAndNamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
    test::MachineEnv m;
    ASSERT_TRUE(platform::write_reg_value(Hive::current_user, "Environment", "Path", RegValue::sz("a")));
    // Surrounding backslashes and a different case still name the same key and value; the second
    // write replaces both type and data.
    ASSERT_TRUE(platform::write_reg_value(Hive::current_user, "\\ENVIRONMENT\\", "PATH", RegValue::expand_sz("b")));
    auto r = platform::read_reg_value(Hive::current_user, "environment", "path");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, RegValue::expand_sz("b"));
    const auto doc = hive_doc(Hive::current_user);
    // The JSON keeps the first spelling of key and value and makes no second entry.
    ASSERT_EQ(doc.size(), 1u);
    ASSERT_TRUE(doc.contains("Environment"));
    EXPECT_TRUE(doc["Environment"].contains("Path"));
    EXPECT_EQ(doc["Environment"].size(), 1u);
}

TEST(Registry, MissingKeysValuesAndHivesReadAsNothing) {
    test::MachineEnv m;
    // Neither hive file exists yet, and a read of it succeeds with no value rather than failing.
    auto none = platform::read_reg_value(Hive::local_machine, "SOFTWARE\\Brenhaven\\Vantrix", "union_id");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(*platform::reg_key_exists(Hive::current_user, kRun));
    // Creating a key makes it exist with no values in it.
    ASSERT_TRUE(platform::create_reg_key(Hive::current_user, kRun));
    EXPECT_TRUE(*platform::reg_key_exists(Hive::current_user, kRun));
    EXPECT_FALSE(*platform::read_reg_value(Hive::current_user, kRun, "Vantrix"));
    // The two hives are separate files.
    EXPECT_FALSE(*platform::reg_key_exists(Hive::local_machine, kRun));
}

TEST(Registry, DeleteAnswersWhetherThereWasAValueAndKeepsTheOthers) {
    test::MachineEnv m;
    ASSERT_TRUE(platform::write_reg_value(Hive::current_user, kRun, "Vantrix", RegValue::sz("\"/x\"")));
    ASSERT_TRUE(platform::write_reg_value(Hive::current_user, kRun, "Other", RegValue::dword(1)));
    // Deletion matches names without case and answers true only when a value was removed.
    EXPECT_TRUE(*platform::delete_reg_value(Hive::current_user, kRun, "vantrix"));
    EXPECT_FALSE(*platform::delete_reg_value(Hive::current_user, kRun, "Vantrix"));
    // A missing key is no error, just nothing to delete.
    EXPECT_FALSE(*platform::delete_reg_value(Hive::current_user, "No\\Such\\Key", "Vantrix"));
    EXPECT_FALSE(*platform::read_reg_value(Hive::current_user, kRun, "Vantrix"));
    EXPECT_EQ(**platform::read_reg_value(Hive::current_user, kRun, "Other"), RegValue::dword(1));
}

TEST(Registry, ADamagedHiveIsReportedAndNeverOverwritten) {
    test::MachineEnv m;
    // Cut-off JSON, as a half-finished write would leave it.
    const std::string garbage = "{\"Environment\": {\"Path\": ";
    test::write_text(platform::hive_file(Hive::current_user), garbage);
    auto r = platform::read_reg_value(Hive::current_user, "Environment", "Path");
    ASSERT_FALSE(r);
    // The read fails and names the cause by its OS error number.
    EXPECT_NE(r.error().find("(os error 74)"), std::string::npos) << r.error();
    EXPECT_FALSE(platform::write_reg_value(Hive::current_user, "Environment", "Path", RegValue::sz("x")));
    // The refused write left the damaged file byte for byte as it was.
    EXPECT_EQ(platform::read_file(platform::hive_file(Hive::current_user)).value(), garbage);

    // A value whose data does not fit its type is damage too, not an empty value.
    test::write_text(platform::hive_file(Hive::current_user),
                     R"({"Environment": {"Path": {"type": "REG_DWORD", "data": "12"}}})");
    // DWORD data that doesn't fit its type makes the read fail, while its key still counts as
    // existing.
    EXPECT_FALSE(platform::read_reg_value(Hive::current_user, "Environment", "Path"));
    EXPECT_TRUE(*platform::reg_key_exists(Hive::current_user, "Environment"));
}

// One damaged key or value spoils only itself: the install root the program remembered stays
// readable beside it, and writes elsewhere keep the damage as it was.
TEST(Registry, ADamagedKeyOrValueSpoilsOnlyItself) {
    // The hive holds a key whose body is a number instead of an object, beside a good value and a
    // badly typed one in the same key.
    test::MachineEnv m;
    const auto file = platform::hive_file(Hive::current_user);
    test::write_text(file, R"({"Broken": 5,
        "SOFTWARE\\Brenhaven\\Vantrix": {"InstallRoot": {"type": "REG_SZ", "data": "/srv/r"},
                                       "Bad": {"type": "REG_DWORD", "data": "x"}}})");
    const std::string vantrix = "SOFTWARE\\Brenhaven\\Vantrix";
    EXPECT_EQ(**platform::read_reg_value(Hive::current_user, vantrix, "InstallRoot"), RegValue::sz("/srv/r"));
    EXPECT_FALSE(platform::read_reg_value(Hive::current_user, vantrix, "Bad"));
    // A key that is not an object reads as missing, not as an error.
    EXPECT_FALSE(*platform::read_reg_value(Hive::current_user, "Broken", "Any"));
    EXPECT_FALSE(*platform::reg_key_exists(Hive::current_user, "Broken"));

    // A write to another key leaves both damaged entries in the file unchanged.
    ASSERT_TRUE(platform::write_reg_value(Hive::current_user, kRun, "Vantrix", RegValue::sz("v")));
    EXPECT_EQ(hive_doc(Hive::current_user).at("Broken"), 5);
    EXPECT_EQ(hive_doc(Hive::current_user).at(vantrix).at("Bad").at("data"), "x");
    // Deleting from the damaged key answers false, like a missing key.
    EXPECT_FALSE(*platform::delete_reg_value(Hive::current_user, "Broken", "Any"));
    // A write into the damaged key replaces it.
    ASSERT_TRUE(platform::write_reg_value(Hive::current_user, "Broken", "Now", RegValue::dword(1)));
    EXPECT_EQ(**platform::read_reg_value(Hive::current_user, "Broken", "Now"), RegValue::dword(1));
}

// The registry root runs through a regular file, so its folder can never be made.
TEST(Registry, AWriteThatCannotReachItsFolderFailsWithTheCause) {
    test::MachineEnv m;
    test::write_text(m.root / "blocked", "a file, not a folder");
    m.env.set("VANTRIX_REGISTRY_ROOT", (m.root / "blocked" / "registry").string());
    auto w = platform::write_reg_value(Hive::current_user, "Environment", "Path", RegValue::sz("x"));
    ASSERT_FALSE(w);
    // The write fails with the OS error for a path through a file.
    EXPECT_NE(w.error().find("(os error 20)"), std::string::npos) << w.error();
    auto r = platform::read_reg_value(Hive::current_user, "Environment", "Path");
    ASSERT_FALSE(r);
    // The read fails with the same cause instead of reporting a missing value.
    EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();
}

// Four threads write 25 distinct names each into one key, so the key must end with 100 values; a
// write that read the file before another's write and replaced it afterwards would leave fewer.
TEST(Registry, ConcurrentWritersLoseNothing) {
    test::MachineEnv m;
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                (void)platform::write_reg_value(Hive::current_user, "K", fmt::format("t{}-{}", t, i),
                                                RegValue::dword(static_cast<std::uint32_t>(i)));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(hive_doc(Hive::current_user)["K"].size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
