// Which process holds a loopback socket and whether it descends from the
// browser, read from a /proc tree made for the test: the parent chain, the
// start times that tell a process from a later one given its id, and the
// socket links of the descriptors.
#include "reports/audit/peer_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "unit/util/temp_tree.hpp"

namespace korvessa::reports {
namespace {

namespace fs = std::filesystem;

TEST(ProcStat, ReadsTheFieldsAfterTheLastParenthesis) {
    // comm may hold spaces and parentheses.
    // state ppid pgrp session, 15 more, starttime (field 22), ...
    const std::string rest = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 7777 1234 5";
    auto st = parse_proc_stat("42 (a) (b c)) S 7 42 42" + rest);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->state, 'S');
    EXPECT_EQ(st->ppid, 7);
    EXPECT_EQ(st->pgrp, 42);
    EXPECT_EQ(st->start_time, 7777u);
    EXPECT_FALSE(parse_proc_stat("42 (a) S 7 42"));
    EXPECT_FALSE(parse_proc_stat("no parenthesis"));
    EXPECT_FALSE(parse_proc_stat("42 (a) S x 42 42" + rest));
    EXPECT_EQ(parse_proc_stat("1 (self) R 0 1 1" + rest + "\n")->start_time, 7777u);
}

class FakeProc : public ::testing::Test {
protected:
    // A process: its parent, group, start time and the socket inodes it holds.
    void process(pid_t pid, pid_t ppid, pid_t pgrp, std::uint64_t start, std::vector<std::uint64_t> sockets = {},
                 char state = 'S') {
        const fs::path dir = tree.dir("proc/" + std::to_string(pid));
        std::ofstream(dir / "stat") << pid << " (chromium) " << state << ' ' << ppid << ' ' << pgrp
                                    << " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 " << start << " 1234 5\n";
        fs::create_directories(dir / "fd");
        int fd = 3;
        for (auto inode : sockets) fs::create_symlink("socket:[" + std::to_string(inode) + "]", dir / "fd" / std::to_string(fd++));
    }
    fs::path root() const { return tree.root() / "proc"; }
    testing::TempTree tree;
};

TEST_F(FakeProc, OnlyTheBrowserAndItsDescendantsCount) {
    process(1, 0, 1, 1);                  // init
    process(100, 1, 100, 5000, {11});     // the browser, leading its group
    process(200, 100, 100, 6000, {22});   // its helper
    process(300, 200, 100, 7000, {33});   // the helper's own child
    process(400, 1, 100, 8000, {44});     // joined the browser's group with setpgid
    process(500, 100, 100, 4000, {55});   // its parent id is the browser's, but it started first: another 100 was its parent
    process(600, 1, 600, 9000, {66});     // another program
    process(700, 100, 100, 9500, {77}, 'Z');  // a zombie helper
    const ProcessIdentity browser{100, 5000};
    struct Case {
        std::uint64_t inode;
        bool from_browser;
        std::optional<pid_t> pid;
    };
    const Case cases[] = {
        {11, true, 100}, {22, true, 200}, {33, true, 300},  {44, false, 400},
        {55, false, 500}, {66, false, 600}, {77, false, std::nullopt}, {99, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto peer = find_socket_peer(c.inode, browser, root());
        EXPECT_EQ(peer.from_ancestor, c.from_browser) << c.inode;
        EXPECT_EQ(peer.pid, c.pid) << c.inode;
    }
    // A browser id given to a later process: nobody descends from the browser.
    EXPECT_FALSE(find_socket_peer(22, ProcessIdentity{100, 5001}, root()).from_ancestor);
    EXPECT_FALSE(find_socket_peer(11, ProcessIdentity{0, 0}, root()).from_ancestor);
    EXPECT_EQ(process_identity(200, root()), (ProcessIdentity{200, 6000}));
    EXPECT_FALSE(process_identity(700, root()));
}

}  // namespace
}  // namespace korvessa::reports
