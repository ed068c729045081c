// Writing the user's files: no links followed, replacement by rename only,
// numbered names instead of overwriting.
#include "support/fifo.hpp"
#include "temp_tree.hpp"
#include "util/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>

namespace korvessa::testing {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no fixed order, so the sort lets callers compare against a literal list.
// Links and folders are listed too, which is how a leftover temporary file shows up.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WriteFileReplacing, CreatesAndReplacesKeepingPermissions) {
    TempTree tree;
    auto file = tree.root() / "a.csv";
    ASSERT_TRUE(util::write_file_replacing(file, "first"));
    EXPECT_EQ(read_file(file), "first");
    ::chmod(file.c_str(), 0640);
    // Replacing by rename puts a new file at the path, so the 0640 set above survives only if the
    // writer carries the old mode over to it.
    ASSERT_TRUE(util::write_file_replacing(file, "second, longer"));
    EXPECT_EQ(read_file(file), "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_TRUE(util::write_file_replacing(file, ""));
    EXPECT_EQ(read_file(file), "");
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"a.csv"});  // no temporary left
}

TEST(WriteFileReplacing, RefusesLinksAndFoldersAndLeavesThemAlone) {
    TempTree tree;
    auto target = tree.file("outside/t.csv", "precious");
    auto link = tree.link("in/link.csv", target);
    // This link's target does not exist. A writer that followed it would create outside/new.csv,
    // which the exists check below would catch.
    auto dangling = tree.link("in/dangling.csv", tree.root() / "outside" / "new.csv");
    tree.dir("in/folder.csv");

    auto r = util::write_file_replacing(link, "evil");
    ASSERT_FALSE(r);
    // Error 40 is ELOOP on Linux, here given for a single link and not for a real loop. The
    // expected texts in these tests are tied to Linux error numbers.
    EXPECT_EQ(r.error().message, "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_TRUE(fs::is_symlink(link));

    EXPECT_FALSE(util::write_file_replacing(dangling, "evil"));
    EXPECT_FALSE(fs::exists(tree.root() / "outside" / "new.csv"));

    auto d = util::write_file_replacing(tree.root() / "in" / "folder.csv", "x");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, "Is a directory (os error 21)");
    // The exact listing also shows that none of the three refused writes left a temporary file
    // beside its target.
    EXPECT_EQ(names_in(tree.root() / "in"), (std::vector<std::string>{"dangling.csv", "folder.csv", "link.csv"}));

    auto missing = util::write_file_replacing(tree.root() / "nope" / "a.csv", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(WriteFileReplacing, RefusesAPathWithANulInsteadOfCuttingIt) {
    TempTree tree;
    auto kept = tree.file("a", "keep me");
    // The length 5 keeps the NUL: without it the literal would end at its first character and the
    // path would be plain "a". Passed to a system call as a C string, the joined path would
    // likewise end at "a" and hit the kept file.
    const fs::path with_nul = kept.string() + std::string("\0.csv", 5);
    for (bool fresh : {false, true}) {
        const bool written =
            fresh ? util::write_file_new(with_nul, "evil").has_value() : util::write_file_replacing(with_nul, "evil").has_value();
        EXPECT_FALSE(written) << fresh;
    }
    EXPECT_EQ(util::write_file_replacing(with_nul, "evil").error().message, "Invalid argument (os error 22)");
    EXPECT_EQ(read_file(kept), "keep me");
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"a"});
}

TEST(ReplacingFile, WritesInPiecesAndReplacesTheTargetOnlyOnCommit) {
    TempTree tree;
    auto file = tree.file("a.csv", "old");
    ::chmod(file.c_str(), 0640);
    std::string expected;
    auto out = util::ReplacingFile::open(file);
    ASSERT_TRUE(out) << out.error().message;
    // The short lines come to 428,890 bytes: 6 fixed characters for each of 40,000 lines plus
    // 188,890 digits. They arrive in far smaller parts than a piece, so they exercise the
    // gathering of small appends.
    for (int i = 0; i < 40'000; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        ASSERT_TRUE(out->append(line));
        expected += line;
    }
    // The seven extra bytes and the short "tail" after them check that bytes written directly and
    // bytes still being gathered end up in the order they were appended.
    const std::string large(util::kReplacingPieceBytes + 7, 'x');  // past a piece: written as it is
    ASSERT_TRUE(out->append(large));
    ASSERT_TRUE(out->append("tail"));
    expected += large + "tail";
    // Guards the test itself: if the piece size grew, the content might no longer span several
    // pieces and the checks below would prove less.
    ASSERT_GT(expected.size(), 3 * util::kReplacingPieceBytes);
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(names_in(tree.root()).size(), 2u);  // the target and its temporary file

    ASSERT_TRUE(out->commit());
    EXPECT_EQ(read_file(file), expected);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"a.csv"});
    // A successful commit ends the writer's use, so a later append must fail and not reach the
    // file now in place.
    EXPECT_FALSE(out->append("more"));
}

TEST(ReplacingFile, LeavesTheTargetAndNoTemporaryFileWhenNotCommittedOrWhenAWriteFails) {
    TempTree tree;
    auto file = tree.file("a.csv", "old");
    {
        // The inner scope destroys the writer without a commit before the checks run, so its
        // destructor has to remove the temporary file.
        auto out = util::ReplacingFile::open(file);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->append(std::string(3 * util::kReplacingPieceBytes, 'y')));
    }
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"a.csv"});

    // A file-size limit makes the second piece's write fail (EFBIG).
    struct rlimit was {};
    // The limit holds for the whole process, so the old value is kept and put back before any
    // check that could leave the test.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write past the
    // limit returns an error instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges. One piece fits below the limit, a second does not.
    small.rlim_cur = util::kReplacingPieceBytes + 10;
    auto out = util::ReplacingFile::open(file);
    ASSERT_TRUE(out);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcomes are stored and checked later, because a failing ASSERT returns at once and
    // would leave the small limit and the ignored signal in force.
    Result<void> first, later;
    // Each append is just over half a piece, so two of them overfill one, and four pass the limit.
    // The loop stops at the first failure to keep that error.
    for (int i = 0; i < 4 && first; ++i)
        first = out->append(std::string(util::kReplacingPieceBytes / 2 + 1, 'z'));
    // Committing after a failed append must not put a truncated file in place; it reports the same
    // error again.
    later = out->commit();
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "File too large (os error 27)");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, first.error().message);
    EXPECT_EQ(read_file(file), "old");
    // The writer is still alive here, so the temporary file was removed by the failure handling
    // and not by the destructor.
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"a.csv"});
}

TEST(ReplacingFile, ALinkPutAtTheTargetWhileWritingStays) {
    TempTree tree;
    auto precious = tree.file("outside/p.csv", "precious");
    auto file = tree.root() / "in" / "a.csv";
    tree.dir("in");
    auto out = util::ReplacingFile::open(file);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->append("evil"));
    // The name was free at open, so a check made only there would miss this link. A bare rename
    // would replace the link itself, so commit has to look at the target again.
    tree.link("in/a.csv", precious);
    auto r = out->commit();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_file(precious), "precious");
    EXPECT_EQ(names_in(tree.root() / "in"), std::vector<std::string>{"a.csv"});
}

TEST(RegularFile, ReadsOnlyARegularFileWithoutWaitingOrFollowingALink) {
    TempTree tree;
    auto file = tree.file("a.png", "0123456789");
    auto opened = util::RegularFile::open(file);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->size(), 10u);
    // A limit beyond the end returns the whole file. The extra byte in the next check lets a
    // caller tell a file over the limit from one that just fits.
    EXPECT_EQ(opened->read(100).value(), "0123456789");
    // At most one byte past the limit, from the start each time.
    EXPECT_EQ(opened->read(3).value(), "0123");
    EXPECT_EQ(util::RegularFile::open(tree.file("empty.png", ""))->read(5).value(), "");

    const auto fifo = tree.root() / "pipe.png";
    make_fifo(fifo);
    auto link = tree.link("link.png", file);
    struct Case {
        fs::path path;
        util::RegularFile::Links links;
        std::string error;
    } cases[] = {
        {fifo, util::RegularFile::Links::refuse, "not a regular file"},
        {fifo, util::RegularFile::Links::follow, "not a regular file"},
        {tree.dir("folder.png"), util::RegularFile::Links::refuse, "not a regular file"},
        {link, util::RegularFile::Links::refuse, "Too many levels of symbolic links (os error 40)"},
        {tree.root() / "gone.png", util::RegularFile::Links::refuse, "No such file or directory (os error 2)"},
        {file.string() + std::string("\0x", 2), util::RegularFile::Links::follow, "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        // Opening a pipe for reading normally waits for a writer, which would hang the test, so
        // each open goes through the stall helper.
        auto r = call_unless_fifo_stalls(fifo, [&] { return util::RegularFile::open(c.path, c.links); });
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().message, c.error) << c.path;
    }
    auto followed = util::RegularFile::open(link, util::RegularFile::Links::follow);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->read(10).value(), "0123456789");
}

TEST(WriteFileNew, TakesTheNextFreeNumberedName) {
    TempTree tree;
    auto file = tree.root() / "2024-03-08 0930.png";
    auto first = util::write_file_new(file, "one");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, file);
    auto second = util::write_file_new(file, "two");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "2024-03-08 0930 (2).png");
    // The link dangles, so an existence check that follows links would call this name free. It
    // still counts as taken: the next write moves on to (4) and creates nothing at the link's
    // target.
    tree.link("2024-03-08 0930 (3).png", tree.root() / "elsewhere.png");
    auto fourth = util::write_file_new(file, "four");
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->filename(), "2024-03-08 0930 (4).png");
    EXPECT_EQ(read_file(file), "one");
    EXPECT_EQ(read_file(*second), "two");
    EXPECT_EQ(read_file(*fourth), "four");
    EXPECT_FALSE(fs::exists(tree.root() / "elsewhere.png"));
    EXPECT_EQ(names_in(tree.root()).size(), 4u);
}

// A leading dot starts no extension, so .hidden gets its number at the end.
TEST(NumberedFileName, GoesBeforeTheLastExtension) {
    EXPECT_EQ(util::numbered_file_name("/x/a.b.png", 2), fs::path("/x/a.b (2).png"));
    EXPECT_EQ(util::numbered_file_name("/x/noext", 3), fs::path("/x/noext (3)"));
    EXPECT_EQ(util::numbered_file_name("/x/.hidden", 2), fs::path("/x/.hidden (2)"));
}

TEST(CreateFolders, MakesEveryMissingLevel) {
    TempTree tree;
    auto deep = tree.root() / "a" / "b" / "c";
    ASSERT_TRUE(util::create_folders(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    // Folders that already exist count as success, so callers may repeat the call.
    EXPECT_TRUE(util::create_folders(deep));
    tree.file("f", "x");
    // A regular file stands where a parent folder is needed. Only the form of the message is
    // checked, not which error number it carries.
    auto r = util::create_folders(tree.root() / "f" / "g");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace korvessa::testing
