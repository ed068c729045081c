// Runs the fake DataForSEO API for the front end's browser tests: prints its
// address, its login and password on one line each, then serves until stdin closes.
//
// Options:
//   --title NAME          a business of every live answer, in rank order
//                         (repeatable; default: the fake's own answer)
//   --hold-live-after N   live requests after the first N wait until a line
//                         "release" arrives on stdin (at most a minute), so
//                         that a scan stays running while a test acts on it
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_dataforseo_server.hpp"

int main(int argc, char** argv) {
    using korvessa::testing::FakeDataForSeoServer;
    using korvessa::testing::FakeReply;
    std::vector<std::string> titles;
    std::size_t answer_first = 0;
    bool hold = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--title") {
            titles.emplace_back(argv[i + 1]);
        } else if (flag == "--hold-live-after") {
            answer_first = std::strtoul(argv[i + 1], nullptr, 10);
            hold = true;
        } else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }

    std::mutex mu;
    std::condition_variable released_cv;
    bool released = false;

    FakeDataForSeoServer server;
    if (!titles.empty() || hold) {
        server.on_live([&](const std::string&, std::size_t call) {
            if (hold && call > answer_first) {
                std::unique_lock lock(mu);
                released_cv.wait_for(lock, std::chrono::minutes(1), [&] { return released; });
            }
            nlohmann::json items = nlohmann::json::array();
            if (titles.empty()) items.push_back(korvessa::testing::maps_item("Acme Plumbing"));
            for (std::size_t i = 0; i < titles.size(); ++i)
                items.push_back(korvessa::testing::maps_item(titles[i], "maps_search",
                                                             {{"rank_group", i + 1}, {"rank_absolute", i + 1}}));
            return FakeReply::json(korvessa::testing::serp_reply("live-" + std::to_string(call), items));
        });
    }
    std::cout << "url " << server.base_url() << "\n"
              << "login " << FakeDataForSeoServer::kLogin << "\n"
              << "password " << FakeDataForSeoServer::kPassword << "\n"
              << std::flush;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "release") {
            std::lock_guard lock(mu);
            released = true;
            released_cv.notify_all();
        }
    }
    {
        std::lock_guard lock(mu);
        released = true;
        released_cv.notify_all();
    }
    return 0;
}
