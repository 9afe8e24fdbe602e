/*
 * Tests the archive unpacker for tar.gz and zip from end to end. Each case builds a real archive
 * in a temporary folder and unpacks it into `dest`, either whole or entry by entry through
 * TarUnpacker, then checks what is on disk. The fixture gives each test a fresh temporary folder
 * holding `dest`, an `outside` folder and a `dest-x` sibling, so an escape shows up as anything
 * written beside `dest`. `items` turns an entry-by-entry unpack into "kind path" texts that the
 * cases compare exactly. Some cases inject failures with FileSizeLimit or the platform write fault
 * and end them before asserting.
 */
#include "base/archive.hpp"
#include "platform/file_handle.hpp"
#include "support/file_size_limit.hpp"
#include "support/install_archives.hpp"
#include "support/machine_env.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

namespace vantrix::test {
namespace {

namespace fs = std::filesystem;
namespace ar = core::archive;
using E = ArchiveEntry;

// Reads the whole file as bytes through the stream buffer, so embedded zeros and multibyte names
// survive; the sparse-file checks need that.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Uses lstat, so a link's own mode is read, not its target's. The 07777 mask keeps the
// set-user-id, set-group-id and sticky bits next to the permissions, which lets a test see a
// dropped set-user-id. A failed lstat is only a non-fatal expectation, and the mode of the zeroed
// struct is then returned.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A gzip-compressed pax tar of one sparse file `name` of `size` bytes: `data` at its start, then
// a hole up to its end, which the archive does not hold.
void write_sparse_tar(const fs::path& file, const std::string& name, const std::string& data, std::int64_t size) {
    // Calls libarchive directly so the entry can carry a sparse map; the archive is written to
    // `file` in pax format with gzip.
    struct archive* a = archive_write_new();
    ASSERT_EQ(archive_write_set_format_pax(a), ARCHIVE_OK);
    ASSERT_EQ(archive_write_add_filter_gzip(a), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, size);
    // One data region, from offset 0 for data.size() bytes. For "head" and 1 MiB that is bytes 0
    // to 4, and the hole runs from 4 to 1048576.
    archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(data.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    // The writer is given the whole content and keeps what lies in the data regions.
    std::string whole = data;
    // The rest is padded with zeros to the full entry size; the writer keeps only the declared
    // region, so the archive stays small.
    whole.resize(static_cast<std::size_t>(size), '\0');
    // The writer must accept every byte, hole included, or the entry would be cut short.
    ASSERT_EQ(archive_write_data(a, whole.data(), whole.size()), static_cast<la_ssize_t>(whole.size()));
    // The entry is freed only after its header and data are written, and before the archive is
    // closed.
    archive_entry_free(e);
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

// Whole seconds only, read without following links; the time checks compare against whole-second
// values.
std::int64_t mtime_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mtim.tv_sec;
}

// Each test gets its own TempDir, so the archives and `dest` never carry over between tests.
class ArchiveTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dest = tmp / "dest";
    fs::path outside = tmp / "outside";
    fs::path sibling = tmp / "dest-x";  // beside dest, its name beginning with dest's
    // All three folders exist from the start, so the fs::is_empty checks on `outside` and
    // `sibling` are meaningful.
    void SetUp() override {
        fs::create_directories(dest);
        fs::create_directories(outside);
        fs::create_directories(sibling);
    }
    // The name parameter lets a test keep two archives side by side, as the second unpack in
    // UnpackingTwiceOverwrites does.
    fs::path tar(const std::vector<E>& entries, const std::string& name = "a.tar.gz") {
        write_tar_gz(tmp / name, entries);
        return tmp / name;
    }
    fs::path zip(const std::vector<E>& entries, const std::string& name = "a.zip") {
        write_zip(tmp / name, entries);
        return tmp / name;
    }
    // Every item of an entry-by-entry unpack, as "kind path" texts.
    std::vector<std::string> items(const fs::path& archive, ar::UnpackOptions options = {}) {
        // Opening can fail before any entry is read; the expectation then prints the failure's
        // message, and an empty list is returned.
        auto unpacker = ar::TarUnpacker::open(archive, dest, options);
        EXPECT_TRUE(unpacker.has_value()) << (unpacker ? "" : unpacker.error().message);
        std::vector<std::string> out;
        if (!unpacker) return out;
        // The 1000-step guard ends the loop if the unpacker never reports end, so a fault there
        // cannot hang the test.
        for (int guard = 0; guard < 1000; ++guard) {
            auto item = unpacker->next();
            if (item.kind == ar::TarItem::Kind::end) break;
            // Every kind other than the three named ones prints as "read_error".
            const char* k = item.kind == ar::TarItem::Kind::unpacked  ? "ok"
                            : item.kind == ar::TarItem::Kind::refused ? "refused"
                            : item.kind == ar::TarItem::Kind::failed  ? "failed"
                                                                      : "read_error";
            out.push_back(std::string(k) + " " + item.path);
        }
        return out;
    }
};

// kind_of matches only the exact lower-case endings. ".tar.gz" on its own counts, but "zip"
// without a dot, "a.ZIP" and anything after the suffix, as in ".part", do not.
TEST(ArchiveKind, ChosenByTheExactEndOfThePath) {
    const std::vector<std::pair<std::string, ar::Kind>> cases = {
        {"/d/node-v24.tar.gz", ar::Kind::tar_gz},
        {"x.tgz", ar::Kind::tar_gz},
        {".tar.gz", ar::Kind::tar_gz},
        {"/d/node.zip", ar::Kind::zip},
        {"a.ZIP", ar::Kind::unsupported},
        {"a.tar.bz2", ar::Kind::unsupported},
        {"a.TAR.GZ", ar::Kind::unsupported},
        {"zip", ar::Kind::unsupported},
        {"", ar::Kind::unsupported},
        {"a.tar.gz.part", ar::Kind::unsupported},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(ar::kind_of(path), kind) << path;
}

// A layout of real release shape: nested folders, an executable, a relative symlink, a non-ASCII
// name, a set-user-id file and a hard link.
TEST_F(ArchiveTest, OfficialNodeLayoutKeepsModesLinksAndTimes) {
    const std::int64_t t = 1700000000;
    const auto archive = tar({
        E::folder("node-v24.0.0-linux-x64/").with_mtime(t),
        E::folder("node-v24.0.0-linux-x64/bin/").with_mtime(t),
        E::file("node-v24.0.0-linux-x64/bin/node", "#!/bin/sh\necho v24.0.0\n", 0755).with_mtime(t),
        E::file("node-v24.0.0-linux-x64/lib/node_modules/npm/bin/npm-cli.js", "#!/usr/bin/env node\n", 0755)
            .with_mtime(t),
        E::symlink("node-v24.0.0-linux-x64/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js").with_mtime(t),
        E::file("node-v24.0.0-linux-x64/share/说明.txt", "文档", 0644).with_mtime(t),
        E::file("node-v24.0.0-linux-x64/include/setuid", "x", 04755),
        E::hardlink("node-v24.0.0-linux-x64/bin/node-copy", "node-v24.0.0-linux-x64/bin/node"),
    });
    // The whole-archive unpack must succeed here; all later checks read what it left.
    ASSERT_TRUE(ar::unpack_tar_gz(archive, dest).has_value());

    const fs::path top = dest / "node-v24.0.0-linux-x64";
    EXPECT_EQ(read_text(top / "bin/node"), "#!/bin/sh\necho v24.0.0\n");
    EXPECT_EQ(mode_of(top / "bin/node"), 0755u);
    EXPECT_EQ(mode_of(top / "include/setuid"), 0755u);  // set-user-id dropped
    ASSERT_TRUE(fs::is_symlink(top / "bin/npm"));
    EXPECT_EQ(fs::read_symlink(top / "bin/npm"), "../lib/node_modules/npm/bin/npm-cli.js");
    // Reading through the link yields the script's text, so the relative target resolved inside
    // the tree.
    EXPECT_EQ(read_text(top / "bin/npm"), "#!/usr/bin/env node\n");
    EXPECT_EQ(read_text(top / "share/说明.txt"), "文档");
    // A link count of 2 shows the hardlink entry linked to the existing file instead of copying
    // it.
    EXPECT_EQ(fs::hard_link_count(top / "bin/node"), 2u);
    // Folder times are applied after their content was written.
    EXPECT_EQ(mtime_of(top / "bin/node"), t);
    // `bin` received node-copy after its own entry set the time, yet it still has t. That holds
    // only if folder times are set once the folder's content is done.
    EXPECT_EQ(mtime_of(top / "bin"), t);
    EXPECT_EQ(mtime_of(top), t);
}

// With keep_times false, the times are those of the unpacking. The 600 s margin allows for a slow
// machine, and the archive's time of 1000 lies far outside it.
TEST_F(ArchiveTest, TimesOfUnpackingWhenAsked) {
    const auto archive = tar({E::folder("p/").with_mtime(1000), E::file("p/f", "x").with_mtime(1000)});
    ASSERT_TRUE(ar::unpack_tar_gz(archive, dest, {.keep_times = false}).has_value());
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(mtime_of(dest / "p/f"), now - 600);
    EXPECT_GT(mtime_of(dest / "p"), now - 600);
}

TEST_F(ArchiveTest, TarNamesStayBelowTheFolder) {
    const auto archive = tar({
        E::file("../escaped", "no"),
        E::file("/abs/file", "root dropped"),
        E::file("a/../../climb", "no"),
        E::file("./b/./c", "dots dropped"),
        E::file("ok", "yes"),
    });
    // Entry by entry, every one of these reports "ok", even the climbing ones. Those are passed
    // over instead of refused, and the leading root and "." parts are dropped from the others.
    EXPECT_EQ(items(archive),
              (std::vector<std::string>{"ok ../escaped", "ok /abs/file", "ok a/../../climb", "ok ./b/./c", "ok ok"}));
    EXPECT_FALSE(fs::exists(tmp / "escaped"));
    EXPECT_FALSE(fs::exists(tmp / "climb"));
    EXPECT_FALSE(fs::exists(dest / "climb"));
    EXPECT_FALSE(fs::exists(dest / "a"));  // the entry with ".." is passed over whole
    EXPECT_EQ(read_text(dest / "abs/file"), "root dropped");
    EXPECT_EQ(read_text(dest / "b/c"), "dots dropped");
    EXPECT_EQ(read_text(dest / "ok"), "yes");
}

// Each case must end with the bad entry refused entry by entry, and the same archive must fail the
// whole unpack at stage unpack.
TEST_F(ArchiveTest, LinksLeadingOutAreRefusedAndNeverWrittenThrough) {
    // Each case: the archive, and the entry that must fail.
    const std::string out_abs = outside.string();
    const std::vector<std::pair<std::vector<E>, std::string>> cases = {
        {{E::symlink("abs", out_abs)}, "abs"},
        {{E::symlink("up", "../outside")}, "up"},
        {{E::folder("d/"), E::symlink("d/up2", "../../outside")}, "d/up2"},
        // A chain that looks inside when read on its own, but leads out through the first link.
        {{E::folder("p/"), E::symlink("p/self", "."), E::symlink("p/chain", "self/../../outside")}, "p/chain"},
        {{E::hardlink("hard", "../outside/secret")}, "hard"},
        // A sibling whose name begins with the folder's own name is still outside it.
        {{E::symlink("sib", "../dest-x")}, "sib"},
    };
    for (const auto& [entries, bad] : cases) {
        // `dest` is recreated for each case, so a link left by an earlier case cannot change the
        // next one.
        fs::remove_all(dest);
        fs::create_directories(dest);
        const auto archive = tar(entries);
        const auto result = items(archive);
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(result.back(), "refused " + bad);
        EXPECT_FALSE(fs::is_symlink(dest / bad)) << bad;
        // An escape through either route would leave something in `outside` or in the prefix-named
        // sibling.
        EXPECT_TRUE(fs::is_empty(outside) && fs::is_empty(sibling)) << bad;
        const auto whole = ar::unpack_tar_gz(archive, dest);
        ASSERT_FALSE(whole.has_value()) << bad;
        EXPECT_EQ(whole.error().stage, ar::Failure::Stage::unpack);
    }

    // A link left in the folder by someone else is neither followed nor written through, also
    // when it leads to the sibling "dest-x".
    fs::remove_all(dest);
    fs::create_directories(dest);
    // These planted links stand in `dest` before the archive is read, and none of them comes from
    // the archive.
    fs::create_directory_symlink(outside, dest / "planted");
    fs::create_symlink(outside / "target-file", dest / "planted-file");
    fs::create_directory_symlink(sibling, dest / "planted-sib");
    const auto archive =
        tar({E::file("planted/x", "no"), E::file("planted-file", "replaced"), E::file("planted-sib/x", "no")});
    // Writing beneath a planted folder link is refused. A planted file link is replaced by a
    // regular file, as the next checks show, so its target outside is never created.
    EXPECT_EQ(items(archive),
              (std::vector<std::string>{"refused planted/x", "ok planted-file", "refused planted-sib/x"}));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty(sibling));
    EXPECT_FALSE(fs::is_symlink(dest / "planted-file"));
    EXPECT_EQ(read_text(dest / "planted-file"), "replaced");
}

TEST_F(ArchiveTest, LinksInsideAreFollowedForFolders) {
    // `alias` points to `real` inside `dest`, so `alias/f` is written through the link into
    // real/f.
    const auto archive = tar({E::folder("real/"), E::symlink("alias", "real"), E::file("alias/f", "through")});
    ASSERT_TRUE(ar::unpack_tar_gz(archive, dest).has_value());
    EXPECT_EQ(read_text(dest / "real/f"), "through");
}

TEST_F(ArchiveTest, TruncatedAndDamagedArchives) {
    // 4 MiB of bytes that vary with their index, so gzip cannot shrink them much and a cut at half
    // the archive falls inside "big".
    std::string big(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    const auto archive = tar({E::file("first", "1"), E::file("big", big), E::file("last", "3")});
    truncate_file(archive, fs::file_size(archive) / 2);

    const auto listed = items(archive);
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed.front(), "ok first");
    // Depending on where the cut falls, the last item is either a read error or a failed write.
    EXPECT_TRUE(listed.back().starts_with("read_error") || listed.back().starts_with("failed")) << listed.back();
    // Nothing after the cut is ever written.
    EXPECT_FALSE(fs::exists(dest / "last"));

    const auto whole = ar::unpack_tar_gz(archive, dest);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().stage, ar::Failure::Stage::unpack);
    EXPECT_FALSE(whole.error().message.empty());

    // Text that is no gzip fails at stage start, before any entry.
    write_text(tmp / "garbage.tar.gz", "this is not an archive at all, just some text that is long enough");
    const auto garbage = ar::unpack_tar_gz(tmp / "garbage.tar.gz", dest);
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().stage, ar::Failure::Stage::start);

    // A missing file fails at stage open, and the message carries the OS error number, 2 here.
    const auto missing = ar::unpack_tar_gz(tmp / "missing.tar.gz", dest);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().stage, ar::Failure::Stage::open);
    EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos) << missing.error().message;
}

TEST_F(ArchiveTest, AFailedWriteIsAFailureNotARefusal) {
    const std::string big(64 * 1024, 'b');
    const auto archive = tar({E::file("small", "1"), E::file("big", big), E::file("after", "3")});
    const auto zipped = zip({E::file("small", "1"), E::file("big", big), E::file("after", "3")});
    std::vector<std::string> listed;
    std::expected<void, ar::Failure> whole_tar, whole_zip;
    {
        // While this limit lives, writes past 16 KiB fail with "File too large". The 64 KiB "big"
        // fails, and the 1-byte files pass. The block ends the limit before the checks.
        FileSizeLimit limit(16 * 1024);
        listed = items(archive);
        whole_tar = ar::unpack_tar_gz(archive, dest);
        whole_zip = ar::unpack_zip(zipped, dest);
    }
    // The entry-by-entry listing tells the failure apart from a refusal and goes on.
    EXPECT_EQ(listed, (std::vector<std::string>{"ok small", "failed big", "ok after"}));
    // Both formats stop at the first failed write and report it as "path: text (os error N)".
    for (const auto* whole : {&whole_tar, &whole_zip}) {
        ASSERT_FALSE(whole->has_value());
        EXPECT_EQ(whole->error().stage, ar::Failure::Stage::unpack);
        EXPECT_EQ(whole->error().message, (dest / "big").string() + ": File too large (os error 27)");
    }
}

// A full disk refuses the data itself while a resize to the entry's length still succeeds (a
// hole needs no space): a data write that fails must fail the unpacking on its own.
TEST_F(ArchiveTest, ADataWriteTheDiskRefusesFailsTheUnpacking) {
    const std::string big(64 * 1024, 'b');
    const std::vector<E> entries = {E::file("small", "1"), E::file("big", big), E::file("after", "3")};
    const auto archive = tar(entries);
    const auto zipped = zip(entries);
    // The expected text names the full path of the entry whose data the disk refused.
    const std::string cause = (dest / "big").string() + ": No space left on device (os error 28)";
    struct Case {
        const char* name;
        std::function<std::expected<void, ar::Failure>()> unpack;
    };
    const Case cases[] = {
        {"tar", [&] { return ar::unpack_tar_gz(archive, dest); }},
        {"zip", [&] { return ar::unpack_zip(zipped, dest); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh `dest` for each format, so the zip case does not find the tar case's files.
        fs::remove_all(dest);
        fs::create_directories(dest);
        // The fault is cleared right after each call, so the next case's setup can write normally.
        platform::set_write_fault_for_tests(16 * 1024, ENOSPC);
        const auto whole = c.unpack();
        platform::clear_write_fault_for_tests();
        ASSERT_FALSE(whole.has_value());
        EXPECT_EQ(whole.error().stage, ar::Failure::Stage::unpack);
        EXPECT_EQ(whole.error().message, cause);
    }
    platform::set_write_fault_for_tests(16 * 1024, ENOSPC);
    const auto listed = items(archive);
    platform::clear_write_fault_for_tests();
    // With the fault still set, "after" fails as well, unlike under the size limit, where it
    // passed.
    EXPECT_EQ(listed, (std::vector<std::string>{"ok small", "failed big", "failed after"}));
}

// The names an unpacking wrote at the top of the folder, each once, as the installation uses
// them: also those of an unpacking that failed later, and none that only met something in its way.
TEST_F(ArchiveTest, TopNamesAreWhatTheUnpackingWroteThere) {
    // A folder named "taken" already stands in `dest`, so the file entry "taken" meets something
    // in its way.
    fs::create_directories(dest / "taken");
    const std::vector<E> entries = {E::folder("node-v24/"),     E::file("node-v24/bin/node", "x", 0755),
                                    E::file("README", "r"),     E::file("node-v24/lib/a", "a"),
                                    E::file("../up", "u"),      E::symlink("out", "../outside"),
                                    E::file("taken", "no way"), E::file("later/x", "x")};
    ar::Written written;
    // The whole unpack fails at the refused link "out", but `written` still collects what came
    // before it. The skipped "../up" and the blocked "taken" add nothing.
    ASSERT_FALSE(ar::unpack_tar_gz(tar(entries), dest, {}, &written).has_value());
    // The unpacking stops at the refused link; what it wrote until then is named.
    EXPECT_EQ(written.tops, (ar::TopNames{"node-v24", "README"}));

    const std::vector<E> fine = {E::file("a/b/c", "c"), E::file("z", "z"), E::file("a/d", "d")};
    written = {};
    // "a" is written by two entries, yet it appears once, in the order of its first write.
    ASSERT_TRUE(ar::unpack_zip(zip(fine), dest, {}, &written).has_value());
    EXPECT_EQ(written.tops, (ar::TopNames{"a", "z"}));

    // Entry by entry, the listing goes on past a refusal and a failure.
    written = {};
    {
        auto unpacker = ar::TarUnpacker::open(tar(entries, "b.tar.gz"), dest, {}, &written);
        ASSERT_TRUE(unpacker.has_value());
        // The loop only drains the unpacker, capped at 100 steps; each item is ignored.
        for (int guard = 0; guard < 100 && unpacker->next().kind != ar::TarItem::Kind::end; ++guard) {
        }
    }
    // Going on past the refusal reaches "later", while "taken" stays absent because nothing was
    // written there.
    EXPECT_EQ(written.tops, (ar::TopNames{"node-v24", "README", "later"}));
}

// What an unpacking created is what stood nowhere before: a top folder of the user's that the
// archive writes into is not, only what it created inside; a file it replaced is not either.
TEST_F(ArchiveTest, CreatedIsOnlyWhatNothingStoodAtBefore) {
    const std::vector<E> entries = {E::folder("node-v24/"),
                                    E::file("node-v24/bin/node", "x", 0755),
                                    E::file("node-v24/README", "new"),
                                    E::file("node-v24/lib/node_modules/npm/a", "a"),
                                    E::file("node-v24/lib/node_modules/npm/b", "b"),
                                    E::file("node-v24/lib/node_modules/npm/c", "c"),
                                    E::folder("fresh/"),
                                    E::file("fresh/x", "x"),
                                    E::file("implicit/deep/y", "y"),
                                    E::file("top", "t")};
    for (const bool as_zip : {false, true}) {
        SCOPED_TRACE(as_zip ? "zip" : "tar");
        fs::remove_all(dest);
        // These files of the user's make node-v24, bin and lib/node_modules exist before the
        // unpacking.
        write_text(dest / "node-v24/bin/tool", "the user's");
        write_text(dest / "node-v24/README", "the user's");
        write_text(dest / "node-v24/lib/node_modules/tool/index.js", "the user's");
        ar::Written written;
        const auto archive = as_zip ? zip(entries) : tar(entries);
        ASSERT_TRUE(
            (as_zip ? ar::unpack_zip(archive, dest, {}, &written) : ar::unpack_tar_gz(archive, dest, {}, &written))
                .has_value());
        // Each created path is the shallowest one that did not exist before. bin already stood, so
        // node-v24/bin/node is listed, and node_modules stood, so node-v24/lib/node_modules/npm is
        // listed. The replaced README is not listed.
        EXPECT_EQ(written.created, (std::vector<std::string>{"node-v24/bin/node", "node-v24/lib/node_modules/npm",
                                                             "fresh", "implicit", "top"}));
        // node-v24 is a top name even though it is not created, because the unpacking wrote into
        // it.
        EXPECT_EQ(written.tops, (ar::TopNames{"node-v24", "fresh", "implicit", "top"}));
    }
}

// A file that ends in a hole gets its length by a resize after its data: that resize is a
// write too, and one the disk refuses fails the unpacking like any other.
TEST_F(ArchiveTest, ASparseFileEndsInItsHoleAndAFailedResizeIsAFailure) {
    constexpr std::int64_t kSize = 1 << 20;
    const fs::path archive = tmp / "sparse.tar.gz";
    // 1 MiB entry whose only data is "head"; the rest is hole.
    write_sparse_tar(archive, "sparse", "head", kSize);

    ASSERT_TRUE(ar::unpack_tar_gz(archive, dest).has_value());
    EXPECT_EQ(fs::file_size(dest / "sparse"), static_cast<std::uintmax_t>(kSize));
    const std::string unpacked = read_text(dest / "sparse");
    EXPECT_EQ(unpacked.substr(0, 4), "head");
    // Past the four data bytes, the file holds only zeros up to its full length.
    EXPECT_EQ(unpacked.find_first_not_of('\0', 4), std::string::npos);

    fs::remove(dest / "sparse");
    std::expected<void, ar::Failure> whole;
    std::vector<std::string> listed;
    {
        // 16 KiB lets "head" through, but the resize to 1 MiB that makes the hole exceeds the
        // limit.
        FileSizeLimit limit(16 * 1024);
        whole = ar::unpack_tar_gz(archive, dest);
        listed = items(archive);
    }
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().stage, ar::Failure::Stage::unpack);
    EXPECT_EQ(whole.error().message, (dest / "sparse").string() + ": File too large (os error 27)");
    // The resize failure fails the one entry entry by entry, just as it fails the whole unpack.
    EXPECT_EQ(listed, (std::vector<std::string>{"failed sparse"}));
}

TEST_F(ArchiveTest, UnpackingTwiceOverwrites) {
    ASSERT_TRUE(ar::unpack_tar_gz(tar({E::file("d/f", "old"), E::symlink("d/l", "f")}), dest).has_value());
    // A second archive unpacked over the first replaces both the regular file and the symlink
    // without error.
    ASSERT_TRUE(ar::unpack_tar_gz(tar({E::file("d/f", "new"), E::symlink("d/l", "f")}, "b.tar.gz"), dest).has_value());
    EXPECT_EQ(read_text(dest / "d/f"), "new");
    // Reading through the replaced link gives the new file's content.
    EXPECT_EQ(read_text(dest / "d/l"), "new");
}

TEST_F(ArchiveTest, ZipExtractsEntriesModesAndLinks) {
    const auto archive = zip({
        E::folder("node-v24.0.0-win-x64/"),
        E::file("node-v24.0.0-win-x64/node.exe", "MZ", 0755),
        E::file("node-v24.0.0-win-x64/a/../b.txt", "b"),
        E::file("node-v24.0.0-win-x64/中文.txt", "字"),
        E::symlink("node-v24.0.0-win-x64/link", "b.txt"),
    });
    ASSERT_TRUE(ar::unpack_zip(archive, dest).has_value());
    const fs::path top = dest / "node-v24.0.0-win-x64";
    EXPECT_EQ(read_text(top / "node.exe"), "MZ");
    EXPECT_EQ(mode_of(top / "node.exe"), 0755u);
    EXPECT_EQ(read_text(top / "b.txt"), "b");
    EXPECT_EQ(read_text(top / "中文.txt"), "字");
    EXPECT_TRUE(fs::is_symlink(top / "link"));
}

TEST_F(ArchiveTest, ZipStopsAtAnAbsoluteOrClimbingName) {
    // Forms that climb or root the name: a leading "..", a root, a climb after a folder, a drive
    // letter, and backslash separators.
    const std::vector<std::string> bad = {"../evil", "/abs", "a/../../evil", "C:/evil", "a\\..\\..\\evil"};
    for (const auto& name : bad) {
        fs::remove_all(dest);
        fs::create_directories(dest);
        const auto archive = zip({E::file("before", "1"), E::file(name, "x"), E::file("after", "2")});
        // Unlike the tar listing, a zip with such a name fails the whole unpack at that entry.
        const auto r = ar::unpack_zip(archive, dest);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().stage, ar::Failure::Stage::unpack);
        // The message must contain the name's last four characters, for example "evil", or "/abs"
        // for the root case.
        EXPECT_NE(r.error().message.find(name.substr(name.size() - 4)), std::string::npos) << r.error().message;
        EXPECT_TRUE(fs::exists(dest / "before")) << name;
        // The unpack stops at the bad name: what came before it stays, and nothing after it is
        // written.
        EXPECT_FALSE(fs::exists(dest / "after")) << name;
        EXPECT_FALSE(fs::exists(tmp / "evil")) << name;
    }
    const auto link_out = zip({E::symlink("out", "../outside")}, "link.zip");
    // A link leading out of `dest` fails the zip unpack too, and the link is not left behind.
    EXPECT_FALSE(ar::unpack_zip(link_out, dest).has_value());
    EXPECT_FALSE(fs::is_symlink(dest / "out"));
}

TEST_F(ArchiveTest, ZipThatIsNoZip) {
    // 4096 bytes that are no zip fail at stage start.
    write_text(tmp / "no.zip", std::string(4096, 'z'));
    const auto r = ar::unpack_zip(tmp / "no.zip", dest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().stage, ar::Failure::Stage::start);

    const auto archive = zip({E::file("f", std::string(100000, 'q'))});
    truncate_file(archive, fs::file_size(archive) - 30);  // the central directory's end is lost
    // Without the end of its directory the zip is rejected at stage start, before any entry is
    // written.
    const auto cut = ar::unpack_zip(archive, dest);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().stage, ar::Failure::Stage::start);
}

}  // namespace
}  // namespace vantrix::test
