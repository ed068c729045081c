// Arbitrary bytes as the keyword search-volume answer, through the whole
// lookup over a stand-in client that answers at once under the request's
// own body cap.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reports/agent/market.hpp"

namespace {

using namespace korvessa;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

class AnsweringClient final : public util::HttpClient {
   public:
    explicit AnsweringClient(std::string body) : body_(std::move(body)) {}
    util::TransferId start(util::HttpRequest request, util::HttpCallback done) override {
        util::HttpResponse r;
        r.status = 200;
        r.body = body_.substr(0, request.max_body_bytes);
        if (body_.size() > request.max_body_bytes) r.body_error = "response body exceeds the cap";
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
    auto out = reports::fetch_keyword_volume(client, "https://api.invalid/v3/x", {"login", "password"}, "plumber",
                                             "United States", "2024-06-01T10:00:00+00:00");
    if (!out) {
        check(out.error().message.rfind("Failed to parse DataForSEO response: ", 0) == 0 ||
              out.error().message.rfind("DataForSEO request failed", 0) == 0);
        return 0;
    }
    // A failure the API reports is kept with its status; a success has none.
    check(out->market.error.has_value() == out->api_status.has_value());
    check(out->market.source == "DataForSEO");
    return 0;
}
