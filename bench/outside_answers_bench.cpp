// Peak memory of the readers of outside answers (geocoding search and
// reverse lookup, DataForSEO replies, keyword volumes, MCP request bodies)
// on hostile answers: floods of empty arrays or zeros, small on the wire and
// huge as a parse tree. Each case runs in a child process of its own; the
// figure is the child's peak resident size (VmHWM, started over once the
// answer was built) less its size at that moment: what the reader itself
// cost, the client's copy of the body under its cap included.
//
// "unbounded" is the parse these readers made before their bounds (the whole
// answer, up to the old 32 MiB body cap, parsed without a value limit);
// "reader" is the product's reader as it runs now, fed the answer the way the
// HTTP client delivers it under the request's own body cap.
//
//   build/bench/bench/outside_answers_bench            # every case
//   build/bench/bench/outside_answers_bench geocoding  # cases whose name holds the word
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/geocode.hpp"
#include "json/node.hpp"
#include "mcp/server/transport.hpp"
#include "reports/agent/market.hpp"
#include "scanner/dataforseo/reply.hpp"

namespace {

using namespace korvessa;

constexpr std::size_t kOldBodyCap = 32u * 1024u * 1024u;

// "[[],[],...]" or "[0,0,...]" of about `size` bytes, optionally inside an
// envelope member so the record readers get past the top level.
std::string flood(const std::string& unit, std::size_t size, const std::string& before = "[",
                  const std::string& after = "]") {
    std::string body = before;
    body.reserve(size + after.size());
    while (body.size() + unit.size() + after.size() <= size) body += unit;
    if (body.back() == ',') body.pop_back();
    body += after;  // in place: a copy would count in the peak
    return body;
}

std::string dataforseo_flood(const std::string& unit, std::size_t size) {
    return flood(unit, size, R"({"status_code":20000,"tasks":[{"result":[{"items":[)", "]}]}]}");
}

// What the HTTP client hands over: at most the request's cap, the rest cut
// off with the client's error kept beside the status.
util::HttpResponse delivered(const std::string& answer, std::size_t cap) {
    util::HttpResponse r;
    r.status = 200;
    if (answer.size() > cap) {
        r.body = answer.substr(0, cap);
        r.body_error = "response body exceeds " + util::byte_limit_text(cap);
    } else {
        r.body = answer;
    }
    return r;
}

class CappingClient final : public util::HttpClient {
   public:
    explicit CappingClient(const std::string& answer) : answer_(answer) {}
    util::TransferId start(util::HttpRequest request, util::HttpCallback done) override {
        done(delivered(answer_, request.max_body_bytes));
        return 1;
    }
    void cancel(util::TransferId) override {}

   private:
    const std::string& answer_;
};

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return 0;
}

// Starts the peak over from the present size, so building the answer
// (and its passing copies) stays out of the reader's figure.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void geocode_search(const std::string& answer) {
    CappingClient client(answer);
    commands::GeocodingConfig config;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto r = co_await commands::geocode_address_inner("1 Main St", client, config);
            std::fprintf(stderr, "    -> %s\n", r ? "read" : r.error().message.c_str());
        },
        boost::asio::detached);
    io.run();
}

void geocode_reverse(const std::string& answer) {
    CappingClient client(answer);
    commands::GeocodingConfig config;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto r = co_await commands::reverse_lookup_address(client, 1, 2, config);
            std::fprintf(stderr, "    -> %s\n", r ? r->c_str() : "no address");
        },
        boost::asio::detached);
    io.run();
}

template <class Task>
void dataforseo_reply(const std::string& answer) {
    auto r = scanner::dataforseo::interpret_reply<Task>(
        util::HttpResult(delivered(answer, scanner::dataforseo::kReplyBounds<Task>.body_bytes)), {});
    std::fprintf(stderr, "    -> %s\n", r ? "read" : r.error().text.c_str());
}

void keyword_volume(const std::string& answer) {
    CappingClient client(answer);
    auto r = reports::fetch_keyword_volume(client, "https://api.invalid/x", {"l", "p"}, "k", "United States", "t");
    std::fprintf(stderr, "    -> %s\n", r ? "read" : r.error().message.c_str());
}

void unbounded_tree(const std::string& answer) {
    auto n = json::parse_text(std::string_view(answer).substr(0, kOldBodyCap));
    std::fprintf(stderr, "    -> %s\n", n ? "parsed" : n.error().message.c_str());
}

void unbounded_value(const std::string& answer) {
    auto v = json::Value::parse(std::string_view(answer).substr(0, kOldBodyCap), nullptr, false);
    std::fprintf(stderr, "    -> %s\n", v.is_discarded() ? "discarded" : "parsed");
}

void mcp_body(const std::string& answer) {
    auto e = mcp::read_rpc_envelope(answer);
    std::fprintf(stderr, "    -> %s\n", e.kind == mcp::RpcEnvelope::Kind::parse_error ? "parse error" : "read");
}

// Eight bodies at once, as eight MCP connections would send them.
void eight_at_once(const std::function<void(const std::string&)>& read, const std::string& answer) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { read(answer); });
    for (auto& t : threads) t.join();
}

struct Case {
    std::string name;
    std::function<std::string()> answer;
    std::function<void(const std::string&)> read;
};

void run(const Case& c) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const std::string answer = c.answer();
        reset_peak();
        const long base = status_kib("VmRSS");
        c.read(answer);
        const long peak = status_kib("VmHWM");
        std::printf("%-58s answer %7.1f MB   reader peak %8.1f MB\n", c.name.c_str(),
                    static_cast<double>(answer.size()) / 1e6, static_cast<double>(peak - base) / 1024.0);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%-58s failed\n", c.name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace scanner::dataforseo;
    const std::string filter = argc > 1 ? argv[1] : "";
    const std::size_t geo_cap = commands::kGeocodingAnswerMaxBytes;
    auto geo_arrays = [] { return flood("[],", 33'000'000); };
    auto geo_zeros = [] { return flood("0,", 32u * 1024u * 1024u); };
    auto serp_25mb = [] { return dataforseo_flood("[],", 25'000'000); };
    auto mcp_8mb = [] {
        return flood("[],", 8'000'000, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"x":[)", "]}}");
    };
    const std::vector<Case> cases = {
        {"geocoding 33 MB empty arrays: unbounded", geo_arrays, unbounded_tree},
        {"geocoding 33 MB empty arrays: search", geo_arrays, geocode_search},
        {"geocoding 33 MB empty arrays: reverse", geo_arrays, geocode_reverse},
        {"geocoding 32 MiB zeros: unbounded", geo_zeros, unbounded_tree},
        {"geocoding 32 MiB zeros: search", geo_zeros, geocode_search},
        {"geocoding 32 MiB zeros: reverse", geo_zeros, geocode_reverse},
        {"geocoding empty arrays just under the cap: search", [&] { return flood("[],", geo_cap); }, geocode_search},
        {"geocoding zeros just under the cap: reverse", [&] { return flood("0,", geo_cap); }, geocode_reverse},
        {"geocoding 5000 levels deep: search",
         [] { return std::string(5000, '[') + std::string(5000, ']'); }, geocode_search},
        {"dataforseo 25 MB empty arrays: unbounded", serp_25mb, unbounded_tree},
        {"dataforseo 25 MB empty arrays: live/task_get reply", serp_25mb, dataforseo_reply<SerpTask>},
        {"dataforseo empty arrays under the cap: live/task_get",
         [] { return dataforseo_flood("[],", kReplyBounds<SerpTask>.body_bytes); }, dataforseo_reply<SerpTask>},
        {"dataforseo zeros under the cap: tasks_ready",
         [] { return dataforseo_flood("0,", kReplyBounds<ReadyWrapper>.body_bytes); },
         dataforseo_reply<ReadyWrapper>},
        {"dataforseo empty arrays under the cap: task_post",
         [] { return dataforseo_flood("[],", kReplyBounds<PostedTask>.body_bytes); }, dataforseo_reply<PostedTask>},
        {"dataforseo empty arrays under the cap: user_data",
         [] { return dataforseo_flood("[],", kReplyBounds<UserDataTask>.body_bytes); },
         dataforseo_reply<UserDataTask>},
        {"keyword volume 25 MB empty arrays: unbounded", serp_25mb, unbounded_tree},
        {"keyword volume 25 MB empty arrays: reader", serp_25mb, keyword_volume},
        {"keyword volume empty arrays under the cap: reader",
         [] { return dataforseo_flood("[],", reports::kVolumeAnswerMaxBytes); }, keyword_volume},
        {"mcp 8 MB body of empty arrays: unbounded", mcp_8mb, unbounded_value},
        {"mcp 8 MB body of empty arrays: reader", mcp_8mb, mcp_body},
        {"mcp 8 MB body of empty arrays, eight at once: unbounded", mcp_8mb,
         [](const std::string& a) { eight_at_once(unbounded_value, a); }},
        {"mcp 8 MB body of empty arrays, eight at once: reader", mcp_8mb,
         [](const std::string& a) { eight_at_once(mcp_body, a); }},
        {"mcp body just under 100000 values: reader",
         [] { return flood("[],", 299'000, R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"x":[)", "]}}"); },
         mcp_body},
    };
    for (const auto& c : cases)
        if (c.name.find(filter) != std::string::npos) run(c);
    return 0;
}
