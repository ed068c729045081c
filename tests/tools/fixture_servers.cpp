// Runs the Maps fixture site and the fake geocoding service for the front
// end's end-to-end tests, prints their addresses as one JSON line and serves
// until stdin closes (the test harness owns the process). "business" names a
// listing the fixture page shows early, so a scan for it finds it at once.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/fake_geocoding_server.hpp"
#include "support/maps_fixture_server.hpp"

int main() {
    korvessa::testsupport::MapsFixtureServer maps;
    korvessa::testing::FakeGeocodingServer geocoding;
    const nlohmann::json addresses{{"maps", maps.base_url()},
                                   {"consent", maps.consent_base_url()},
                                   {"geocoding", geocoding.base_url()},
                                   {"business", korvessa::testsupport::MapsFixtureServer::organic_cards()[2].name}};
    std::cout << addresses.dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
