#pragma once
// The namespace that main() enters for these tests (see main.cpp): the fake
// business website listens on netns::kSiteA, a public address on its `lo`.
#include "integration/reports_netns/netns_site.hpp"

namespace korvessa::e2e {

inline constexpr const char* kSiteAddress = reports::netns::kSiteA;

// main() runs as root and the namespace, its address and its resolver
// configuration are in place.
bool offline_network_ready();

}  // namespace korvessa::e2e
