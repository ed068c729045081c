// Runs the fake DataForSEO API for the front end's browser tests: prints its
// address, its login and password on one line each, then serves until stdin closes.
#include <iostream>
#include <string>

#include "support/fake_dataforseo_server.hpp"

int main() {
    using korvessa::testing::FakeDataForSeoServer;
    FakeDataForSeoServer server;
    std::cout << "url " << server.base_url() << "\n"
              << "login " << FakeDataForSeoServer::kLogin << "\n"
              << "password " << FakeDataForSeoServer::kPassword << "\n"
              << std::flush;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
