// Enters a fresh network namespace before any test (or thread) starts.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "netns_site.hpp"

namespace korvessa::reports::netns {
namespace {
bool g_ready = false;
}
bool namespace_ready() { return g_ready; }
}  // namespace korvessa::reports::netns

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    using namespace korvessa::reports::netns;
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0) {
        const std::string cmd = std::string("ip link set lo up && ip addr add ") + kSiteA +
                                "/32 dev lo && ip addr add " + kSiteB + "/32 dev lo && ip addr add " +
                                kTrapPrivate + "/32 dev lo";
        g_ready = std::system(cmd.c_str()) == 0;
    }
    return RUN_ALL_TESTS();
}
