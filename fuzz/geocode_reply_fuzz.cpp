// Arbitrary bytes as the geocoding service's answer body: the reverse lookup
// (the postal address line) and the address search, each through its whole
// request path over a stand-in client that answers at once.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/geocode.hpp"
#include "util/text.hpp"

namespace {

using namespace korvessa;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

class AnsweringClient final : public util::HttpClient {
   public:
    explicit AnsweringClient(std::string body) : body_(std::move(body)) {}
    util::TransferId start(util::HttpRequest, util::HttpCallback done) override {
        util::HttpResponse r;
        r.status = 200;
        r.body = body_;
        done(std::move(r));
        return 1;
    }
    void cancel(util::TransferId) override {}

   private:
    std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AnsweringClient client(std::string(reinterpret_cast<const char*>(data), size));
    commands::GeocodingConfig config;
    config.base_url = "https://geocoding.invalid";
    boost::asio::io_context io;
    bool done = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto line = co_await commands::reverse_lookup_address(client, 40.7128, -74.006, config);
            // The line is trimmed text, never blank.
            if (line) check(!util::trim_unicode(*line).empty() && util::trim_unicode(*line) == *line);
            (void)co_await commands::geocode_address_inner("1 Main St", client, config);
            done = true;
        },
        boost::asio::detached);
    io.run();
    check(done);
    return 0;
}
