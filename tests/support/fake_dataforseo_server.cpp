/*
 * Runs an httplib server on loopback whose single handler serves GET and POST on every path. A
 * request is first counted and recorded under mu_, then refused if its path or credentials are
 * wrong, then held if its endpoint is on hold, and finally passed to answer(). That calls the
 * test's script for the endpoint, or else a fixed reply or the simulated task queue built from
 * tasks_ and queue_. Handlers run on several pool threads, so counters, scripts and tasks share
 * mu_, and one condition variable serves holds, delays, release() and shutdown.
 */
#include "fake_dataforseo_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

namespace korvessa::testing {

namespace {

// These names double as the keys of calls_, active_ and waiting_ and as the entries of held_.
constexpr std::string_view kUserData = "/v3/appendix/user_data";
constexpr std::string_view kLive = "/v3/serp/google/maps/live/advanced";
constexpr std::string_view kTaskPost = "/v3/serp/google/maps/task_post";
constexpr std::string_view kTasksReady = "/v3/serp/google/maps/tasks_ready";
constexpr std::string_view kTaskGet = "/v3/serp/google/maps/task_get/advanced";
constexpr std::string_view kSearchVolume = "/v3/keywords_data/google_ads/search_volume/live";

// substr() clamps to the length of s, so a string shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Which endpoint a decoded path names; empty for none.
std::string endpoint_of(std::string_view path) {
    // The task_get endpoint is absent here because its path carries an id; it is matched by prefix
    // below, and only with a slash after it.
    for (auto e : {kUserData, kLive, kTaskPost, kTasksReady, kSearchVolume})
        if (path == e) return std::string(e);
    if (starts_with(path, std::string(kTaskGet) + "/")) return std::string(kTaskGet);
    return {};
}

// Collects six bits per character and emits a byte whenever eight are there. "TWE=" gives 19, 22,
// 4: after two characters 12 bits yield "M", after the third "a", and the padding ends the loop.
// An invalid character returns an empty string, which can't equal the expected credentials because
// those contain at least a colon.
std::string base64_decode(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int bits = 0;
    unsigned buffer = 0;
    for (char c : in) {
        if (c == '=') break;
        int v = value(c);
        if (v < 0) return {};
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// The members of a braced list are evaluated left to right, so tasks_count is read before tasks is
// moved from; keep that order.
nlohmann::json envelope(int status_code, std::string_view message, double cost, nlohmann::json tasks) {
    return {{"version", "0.1.20240801"},
            {"status_code", status_code},
            {"status_message", std::string(message)},
            {"time", "0.1 sec."},
            {"cost", cost},
            {"tasks_count", tasks.size()},
            {"tasks_error", 0},
            {"tasks", std::move(tasks)}};
}

}  // namespace

// ---------------------------------------------------------------- builders

nlohmann::json maps_item(std::string_view title, std::string_view type, nlohmann::json extra) {
    nlohmann::json item = {{"type", std::string(type)}, {"rank_group", 1}, {"title", std::string(title)}};
    // Merged last, so a key in extra replaces a default: {"rank_group": 4} overrides the 1 set
    // above.
    for (auto it = extra.begin(); it != extra.end(); ++it) item[it.key()] = it.value();
    return item;
}

std::string serp_reply(std::string_view task_id, const nlohmann::json& items, int task_status,
                       double task_cost, double envelope_cost) {
    // The task's status varies while the envelope stays at 20000, which lets a test fail one task
    // inside a successful reply. The items are included whatever the status.
    nlohmann::json task = {{"id", std::string(task_id)},
                           {"status_code", task_status},
                           {"status_message", task_status == 20000 ? "Ok." : "Error."},
                           {"cost", task_cost},
                           {"result", nlohmann::json::array({{{"keyword", "k"}, {"items", items}}})}};
    return envelope(20000, "Ok.", envelope_cost, nlohmann::json::array({task})).dump();
}

std::string serp_task_status_reply(std::string_view task_id, int task_status, std::string_view message) {
    nlohmann::json task = {{"id", std::string(task_id)},
                           {"status_code", task_status},
                           {"status_message", std::string(message)},
                           {"cost", 0},
                           {"result", nullptr}};
    return envelope(20000, "Ok.", 0, nlohmann::json::array({task})).dump();
}

std::string envelope_reply(int status_code, std::string_view status_message, double cost) {
    return envelope(status_code, status_message, cost, nlohmann::json::array()).dump();
}

std::string volume_reply(std::optional<std::int64_t> search_volume) {
    nlohmann::json result = {{"keyword", "k"}, {"search_volume", nullptr}};
    // Without a volume the key stays present with a null value instead of disappearing.
    if (search_volume) result["search_volume"] = *search_volume;
    nlohmann::json task = {{"id", "sv-1"},
                           {"status_code", 20000},
                           {"status_message", "Ok."},
                           {"result", nlohmann::json::array({result})}};
    return envelope(20000, "Ok.", 0.0001, nlohmann::json::array({task})).dump();
}

std::string user_data_reply(std::optional<double> balance) {
    // With no balance, money is still sent, as an empty object.
    nlohmann::json money = nlohmann::json::object();
    if (balance) money["balance"] = *balance;
    nlohmann::json result = {{"login", "user"}, {"money", money}};
    nlohmann::json task = {
        {"id", "ud-1"}, {"status_code", 20000}, {"result", nlohmann::json::array({result})}};
    return envelope(20000, "Ok.", 0, nlohmann::json::array({task})).dump();
}

nlohmann::json posted_ack(std::string_view id, std::optional<std::string> tag, int status, double cost,
                          std::string_view message) {
    nlohmann::json ack = {{"id", std::string(id)},
                          {"status_code", status},
                          {"status_message", std::string(message)},
                          {"cost", cost},
                          {"result", nullptr}};
    // The tag comes back under data, and without a tag the whole data member is left out.
    if (tag) ack["data"] = {{"api", "serp"}, {"se", "google"}, {"tag", *tag}};
    return ack;
}

std::string acks_reply(const std::vector<nlohmann::json>& acks) {
    double cost = 0;
    // The envelope's cost is the sum of its acknowledgements, so two at 0.0006 report 0.0012. One
    // without a cost counts as zero.
    for (const auto& a : acks) cost += a.value("cost", 0.0);
    return envelope(20000, "Ok.", cost, nlohmann::json(acks)).dump();
}

std::string ready_reply(const std::vector<std::pair<std::string, std::string>>& tasks) {
    nlohmann::json result = nlohmann::json::array();
    for (const auto& [id, tag] : tasks) result.push_back({{"id", id}, {"se", "google"}, {"tag", tag}});
    nlohmann::json wrapper = {{"id", "ready"}, {"status_code", 20000}, {"result", result}};
    return envelope(20000, "Ok.", 0, nlohmann::json::array({wrapper})).dump();
}

// ---------------------------------------------------------------- server

FakeDataForSeoServer::FakeDataForSeoServer(std::size_t workers, std::string login, std::string password)
    : login_(std::move(login)), password_(std::move(password)), server_(std::make_unique<httplib::Server>()) {
    // The server takes ownership of the pool this factory returns. A held or delayed request keeps
    // its worker busy, so a test that parks n requests needs more than n workers to get anything
    // else answered.
    server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        const std::string endpoint = endpoint_of(req.path);
        const std::string expected = login_ + ":" + password_;
        const std::string auth = req.get_header_value("Authorization");
        const bool authorized = starts_with(auth, "Basic ") && base64_decode(auth.substr(6)) == expected;

        std::size_t call = 0;
        bool held = false;
        std::size_t generation = 0;
        {
            // Call number, concurrency, hold state and release generation are taken in one
            // critical section, so a recorded request is consistent with the hold decision made
            // for it.
            std::lock_guard lock(mu_);
            call = ++calls_[endpoint];
            std::size_t active = ++active_[endpoint];
            requests_.push_back({req.method, req.target, req.path, req.body,
                                 req.get_header_value("Content-Type"), authorized, call, active});
            held = std::find(held_.begin(), held_.end(), endpoint) != held_.end();
            generation = release_generation_;
        }
        FakeReply reply;
        // An unknown path gets its 404 before credentials matter; such requests are still
        // recorded, counted together under the empty endpoint name.
        if (endpoint.empty()) {
            reply = FakeReply::json(R"({"status_code":40400,"status_message":"Not Found."})", 404);
        } else if (!authorized) {
            reply = FakeReply::json(
                R"({"status_code":40100,"status_message":"You are not authorized to access this resource."})",
                401);
        } else {
            if (held) {
                std::unique_lock lock(mu_);
                ++waiting_[endpoint];
                // Wakes wait_for_waiting(), which watches the count just raised.
                cv_.notify_all();
                // Compares with the generation read on arrival, so a release() that happened
                // between that lock and this one ends the wait at once instead of being missed.
                cv_.wait_for(lock, kMaxHold, [&] { return release_generation_ != generation || stopping_; });
                --waiting_[endpoint];
            }
            // Called without mu_, because answer() locks it itself and the mutex is not recursive.
            reply = answer(req.method, endpoint, req.path, req.body, call);
            if (reply.delay.count() > 0) {
                std::unique_lock lock(mu_);
                // Read afresh, since the release() that ended a hold has already changed the
                // number; the delay then ends early only on a later release(). A delay of 60000 ms
                // is cut to kMaxDelay, 5000 ms.
                auto gen = release_generation_;
                cv_.wait_for(lock, std::min(reply.delay, kMaxDelay),
                             [&] { return release_generation_ != gen || stopping_; });
            }
        }
        {
            // Time spent held or delayed counts as active, which is how overlapping requests
            // become visible in max_concurrent().
            std::lock_guard lock(mu_);
            --active_[endpoint];
        }
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    // The packaged library listens with a backlog of 5, which drops the SYNs
    // of a hundred simultaneous connects: keep the socket and widen it.
    int listen_fd = -1;
    server_->set_socket_options([&listen_fd](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listen_fd = sock;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake DataForSEO server: cannot bind");
    // The socket is already listening after the bind; calling listen() again on it changes the
    // backlog.
    if (listen_fd >= 0) ::listen(listen_fd, 1024);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to about five seconds, in 1 ms steps, for the accept loop to report that it is
    // running.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeDataForSeoServer::~FakeDataForSeoServer() {
    {
        // Parked handlers must be woken before the server is stopped: the join below waits for the
        // listening thread, which in turn waits for its workers.
        std::lock_guard lock(mu_);
        stopping_ = true;
        held_.clear();
        cv_.notify_all();
    }
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeDataForSeoServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeDataForSeoServer::on_user_data(CallHandler h) {
    std::lock_guard lock(mu_);
    user_data_ = std::move(h);
}
void FakeDataForSeoServer::on_live(BodyHandler h) {
    std::lock_guard lock(mu_);
    live_ = std::move(h);
}
void FakeDataForSeoServer::on_task_post(BodyHandler h) {
    std::lock_guard lock(mu_);
    task_post_ = std::move(h);
}
void FakeDataForSeoServer::on_tasks_ready(CallHandler h) {
    std::lock_guard lock(mu_);
    tasks_ready_ = std::move(h);
}
void FakeDataForSeoServer::on_task_get(TaskHandler h) {
    std::lock_guard lock(mu_);
    task_get_ = std::move(h);
}
void FakeDataForSeoServer::on_search_volume(BodyHandler h) {
    std::lock_guard lock(mu_);
    search_volume_ = std::move(h);
}
void FakeDataForSeoServer::set_queue_behaviour(QueueBehaviour b) {
    std::lock_guard lock(mu_);
    queue_ = std::move(b);
}

FakeReply FakeDataForSeoServer::answer(const std::string& method, const std::string& endpoint,
                                       const std::string& path, const std::string& body, std::size_t call) {
    (void)method;
    CallHandler user_data, ready;
    BodyHandler live, post, volume;
    TaskHandler get;
    {
        // Scripts are copied under the lock and called after it is dropped, so a script may itself
        // call release() or requests() without deadlock. Replacing a script affects only requests
        // that get here later.
        std::lock_guard lock(mu_);
        volume = search_volume_;
        user_data = user_data_;
        ready = tasks_ready_;
        live = live_;
        post = task_post_;
        get = task_get_;
    }
    if (endpoint == kUserData) return user_data ? user_data(call) : FakeReply::json(user_data_reply(100.0));
    if (endpoint == kLive) {
        if (live) return live(body, call);
        return FakeReply::json(
            serp_reply("live-" + std::to_string(call), nlohmann::json::array({maps_item("Acme Plumbing")})));
    }
    if (endpoint == kSearchVolume) return volume ? volume(body, call) : FakeReply::json(volume_reply(1000));
    if (endpoint == kTaskPost) return post ? post(body, call) : simulate_post(body);
    if (endpoint == kTasksReady) return ready ? ready(call) : simulate_ready(call);
    // The handler never passes an empty endpoint, so only task_get is left. The extra 1 skips the
    // slash: ".../advanced/task-7" gives "task-7".
    const std::string id = path.substr(kTaskGet.size() + 1);
    return get ? get(id, call) : simulate_get(id);
}

FakeReply FakeDataForSeoServer::simulate_post(const std::string& body) {
    // With exceptions off, malformed JSON parses to a discarded value, which is not an array, so
    // it gets the same 400 as a body of the wrong shape.
    auto tasks = nlohmann::json::parse(body, nullptr, false);
    if (!tasks.is_array()) return FakeReply::json(envelope_reply(40501, "Invalid Field: 'tasks'."), 400);
    std::vector<nlohmann::json> acks;
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // A task without a tag takes its position in the batch. Tag "7" is stored under "task-7"
        // with the number 7; a tag that stoul cannot read as a number throws. Posting a tag again
        // replaces its entry, which resets its gets and collected state.
        std::string tag = tasks[i].contains("tag") ? tasks[i]["tag"].get<std::string>() : std::to_string(i);
        std::string id = task_id_for(tag);
        tasks_[id] = SimTask{static_cast<std::size_t>(std::stoul(tag)), 0, false};
        acks.push_back(posted_ack(id, tag, 20100, queue_.task_cost));
    }
    return FakeReply::json(acks_reply(acks));
}

FakeReply FakeDataForSeoServer::simulate_ready(std::size_t call) {
    std::vector<std::pair<std::string, std::string>> ready;
    // The lock stays held while ready_from_poll runs, so that function must not call the server's
    // locking methods. The same goes for the two queue_ functions used in simulate_get().
    std::lock_guard lock(mu_);
    for (const auto& [id, t] : tasks_) {
        if (t.collected) continue;
        std::size_t from = queue_.ready_from_poll(t.tag);
        // With a from value of 3, polls 1 and 2 leave the task out and every poll from the third
        // lists it until it is collected. The listing follows the map's string order, so "task-10"
        // comes before "task-2".
        if (from != 0 && call >= from) ready.emplace_back(id, std::to_string(t.tag));
    }
    return FakeReply::json(ready_reply(ready));
}

FakeReply FakeDataForSeoServer::simulate_get(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    // The failure is at task level only: the HTTP status stays 200 and the envelope 20000.
    if (it == tasks_.end()) return FakeReply::json(serp_task_status_reply(id, 40400, "Not Found."));
    SimTask& t = it->second;
    // Counted per task, not per endpoint. If not_ready_gets returns 2, the first two gets answer
    // 40602 and the third delivers the items.
    if (t.gets < queue_.not_ready_gets(t.tag)) {
        ++t.gets;
        return FakeReply::json(serp_task_status_reply(id, 40602, "Task In Queue."));
    }
    // Takes the task off the ready list, but a further get still returns its items.
    t.collected = true;
    return FakeReply::json(serp_reply(id, queue_.items(t.tag), 20000, queue_.task_cost, queue_.task_cost));
}

std::vector<RecordedRequest> FakeDataForSeoServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<RecordedRequest> FakeDataForSeoServer::requests_to(std::string_view path_prefix) const {
    std::lock_guard lock(mu_);
    std::vector<RecordedRequest> out;
    // Matches the decoded path by plain prefix, so the task_get prefix finds requests for every
    // id. Refused requests are included.
    for (const auto& r : requests_)
        if (starts_with(r.path, path_prefix)) out.push_back(r);
    return out;
}

std::size_t FakeDataForSeoServer::count(std::string_view path_prefix) const {
    return requests_to(path_prefix).size();
}

std::size_t FakeDataForSeoServer::max_concurrent(std::string_view path_prefix) const {
    return max_concurrent_after(path_prefix, 0);
}

std::size_t FakeDataForSeoServer::max_concurrent_after(std::string_view path_prefix,
                                                       std::size_t after_call) const {
    std::size_t most = 0;
    // Concurrency rises only when a request arrives, so the largest value recorded on arrival is
    // the peak. If the prefix spans several endpoints, this is the highest single peak and not
    // their sum, and call numbers are compared per endpoint.
    for (const auto& r : requests_to(path_prefix))
        if (r.call > after_call) most = std::max(most, r.concurrent);
    return most;
}

void FakeDataForSeoServer::hold(std::string_view path_prefix) {
    std::lock_guard lock(mu_);
    std::string endpoint = endpoint_of(path_prefix);
    // The bare task_get path has no id, so endpoint_of() returns nothing for it; taken as it
    // stands, it equals the name the handler uses. Only requests arriving after this call are
    // held.
    if (endpoint.empty()) endpoint = std::string(path_prefix);
    held_.push_back(endpoint);
}

void FakeDataForSeoServer::release() {
    std::lock_guard lock(mu_);
    held_.clear();
    // A counter and not a flag, so waiters see the change even if hold() is called again before
    // they wake. Clearing held_ lifts every hold, whichever endpoint it was for.
    ++release_generation_;
    cv_.notify_all();
}

bool FakeDataForSeoServer::wait_for_waiting(std::string_view path_prefix, std::size_t n) {
    std::unique_lock lock(mu_);
    std::string endpoint = endpoint_of(path_prefix);
    if (endpoint.empty()) endpoint = std::string(path_prefix);
    // Returns false if time runs out first. Only held requests are counted, not those sitting out
    // a reply's delay.
    return cv_.wait_for(lock, kMaxHold, [&] {
        auto it = waiting_.find(endpoint);
        return it != waiting_.end() && it->second >= n;
    });
}

}  // namespace korvessa::testing
