// Enters a fresh network namespace before any test (or thread) starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "netns_site.hpp"

namespace korvessa::reports::netns {
namespace {
bool g_ready = false;
bool g_tap = false;

// A tap interface whose far end this process holds open (so it has a
// carrier), with an address of its own and the route WebRTC asks for its
// default interface (8.8.8.8): a browser gathers WebRTC candidates only on
// such an interface, never on `lo`. The far end is never read, so nothing
// sent into it goes anywhere.
bool add_tap_interface() {
    if (std::system("ip tuntap add dev kvtap0 mode tap") != 0) return false;
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "kvtap0", IFNAMSIZ - 1);
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        ::close(fd);
        return false;
    }
    // fd stays open for the life of the process.
    const std::string setup = std::string("ip addr add ") + kTapAddress +
                              "/24 dev kvtap0 && ip link set kvtap0 up && ip route add 8.8.8.8/32 dev kvtap0";
    return std::system(setup.c_str()) == 0;
}
}  // namespace
bool namespace_ready() { return g_ready; }
bool tap_interface_ready() { return g_tap; }
}  // namespace korvessa::reports::netns

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using namespace korvessa::reports::netns;
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0) {
        const std::string cmd = std::string("ip link set lo up && ip addr add ") + kSiteA +
                                "/32 dev lo && ip addr add " + kSiteB + "/32 dev lo && ip addr add " +
                                kTrapPrivate + "/32 dev lo";
        g_ready = std::system(cmd.c_str()) == 0;
        g_tap = g_ready && add_tap_interface();
    }
    return RUN_ALL_TESTS();
}
