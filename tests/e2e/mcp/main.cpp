// Enters a network and mount namespace of its own (as root) before any test
// or thread starts, so that the program, Chromium and node run offline: `lo`
// up with a public address on it for the fake business website, and a
// resolver configuration that names the DNS stub on 127.0.0.1:53. Nothing
// leaves the namespace and the product code has no exemption.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "offline_network.hpp"

namespace korvessa::e2e {
namespace {

bool g_ready = false;

bool enter_offline_network() {
    if (::geteuid() != 0) return false;
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
    // Keep the resolver file's bind mount inside this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    char resolv[] = "/tmp/korvessa-e2e-resolv-XXXXXX";
    const int fd = ::mkstemp(resolv);
    if (fd < 0) return false;
    const std::string text = "nameserver 127.0.0.1\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    const bool mounted = written && ::mount(resolv, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(resolv);
    if (!mounted) return false;
    const std::string cmd = std::string("ip link set lo up && ip addr add ") + kSiteAddress + "/32 dev lo";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

bool offline_network_ready() { return g_ready; }

}  // namespace korvessa::e2e

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    korvessa::e2e::g_ready = korvessa::e2e::enter_offline_network();
    return RUN_ALL_TESTS();
}
