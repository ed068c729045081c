// Reading the kernel's TCP socket tables, and finding a socket's holders.
#include "scanner/browser/socket_owners.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvessa::scanner::browser {
namespace {

TEST(SocketTables, RowsOfBothTablesInNetworkOrder) {
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
        "   1: 0100007F:EAE4 0A02000A:D9DF 01 00000000:00000000 03:00000C0C 00000000 65534        0 77 3 0\n"
        "   2: garbage\n";
    const auto rows = parse_tcp_table(v4, false);
    // The heading and the broken third row are skipped without spoiling the rows around them.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].local_port, 8080);
    EXPECT_EQ(rows[0].state, kTcpListen);
    EXPECT_EQ(rows[0].uid, 1000u);
    EXPECT_EQ(rows[0].inode, 4242u);
    EXPECT_EQ(rows[1].remote_port, 0xD9DF);
    EXPECT_EQ(rows[1].uid, 65534u);
    auto found = find_tcp_socket_v4(rows, {127, 0, 0, 1}, 0xEAE4, {10, 0, 2, 10}, 0xD9DF);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->inode, 77u);
    // One differing octet in the remote address is enough for no match.
    EXPECT_FALSE(find_tcp_socket_v4(rows, {127, 0, 0, 1}, 0xEAE4, {10, 0, 2, 11}, 0xD9DF));

    const std::string v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:0050 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000     0        0 99 1 0\n";
    const auto rows6 = parse_tcp_table(v6, true);
    ASSERT_EQ(rows6.size(), 1u);
    EXPECT_TRUE(rows6[0].v6);
    // Each of the four words is reversed separately, so the last one, 01000000, puts its 1 into
    // byte 15.
    EXPECT_EQ(rows6[0].local[15], 1);  // ::1
    EXPECT_EQ(rows6[0].local_port, 80);
    // The first four local bytes, the port and the zero remote end would all fit, so the row's v6
    // mark has to exclude it.
    EXPECT_FALSE(find_tcp_socket_v4(rows6, {0, 0, 0, 0}, 80, {0, 0, 0, 0}, 0));
}

// A live connection on loopback: its client end is found in the real table
// by both ends' addresses, with our uid, and is held by our own group only.
TEST(SocketTables, ALiveConnectionIsFoundAndHeldByItsGroup) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero, so the kernel picks a free one, which getsockname reads back below.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection completes in the listener's backlog, so no accept is needed.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sockaddr_in mine{};
    len = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);

    // Both ends of the connection have a row; giving the client's port as the local one selects
    // its end. The table's ports are in host order, hence ntohs.
    auto found = find_tcp_socket_v4(read_tcp_sockets(), {127, 0, 0, 1}, ntohs(mine.sin_port), {127, 0, 0, 1},
                                    ntohs(addr.sin_port));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uid, ::geteuid());
    EXPECT_TRUE(group_holds_socket(::getpgrp(), found->inode));
    // Calls such as kill take group 0 as the caller's own group; here it must match nothing.
    EXPECT_FALSE(group_holds_socket(0, found->inode));
    ::close(client);
    ::close(listener);
}

}  // namespace
}  // namespace korvessa::scanner::browser
