// Runs the Maps fixture site and the fake geocoding service for the front
// end's end-to-end tests, prints their addresses as one JSON line and serves
// until stdin closes (the test harness owns the process).
#include <cstdio>
#include <iostream>
#include <string>

#include "support/fake_geocoding_server.hpp"
#include "support/maps_fixture_server.hpp"

int main() {
    korvessa::testsupport::MapsFixtureServer maps;
    korvessa::testing::FakeGeocodingServer geocoding;
    std::cout << R"({"maps":")" << maps.base_url() << R"(","consent":")" << maps.consent_base_url()
              << R"(","geocoding":")" << geocoding.base_url() << "\"}" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
