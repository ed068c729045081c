#pragma once
// A loopback stand-in for the DataForSEO API: user_data, Maps live,
// task_post, tasks_ready, task_get and the keyword search volume. It checks HTTP Basic authentication,
// records every request (raw target and body) and answers from scripts.
//
// Without a script of their own, the queue endpoints simulate the service:
// task_post registers each posted task as "task-<tag>" and acknowledges it in
// order; tasks_ready lists registered, uncollected tasks once their poll
// number comes up; task_get answers 40602 a set number of times and then the
// task's items. `QueueBehaviour` tunes that.
//
// Slow replies are bounded (never longer than kMaxDelay) and end early on
// release() or shutdown; held requests wait at most kMaxHold. A test never
// waits on a real time-out.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace korvessa::testing {

struct FakeReply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};  // before answering (bounded, see release())

    static FakeReply json(std::string body, int status = 200) { return {status, std::move(body), {}}; }
    FakeReply& slow(std::chrono::milliseconds d) {
        delay = d;
        return *this;
    }
};

struct RecordedRequest {
    std::string method;
    std::string target;  // raw, as sent (percent-encoding kept)
    std::string path;    // decoded
    std::string body;
    std::string content_type;
    bool authorized = false;
    std::size_t call = 0;        // 1-based number among the requests to the same endpoint
    std::size_t concurrent = 0;  // requests to that endpoint being answered when it came, itself included
};

// ---------------------------------------------------------------- reply builders

// A Maps item; extra members merged in (rating, domain, ...).
nlohmann::json maps_item(std::string_view title, std::string_view type = "maps_search",
                         nlohmann::json extra = nlohmann::json::object());
// {"status_code":20000,...,"tasks":[{"id":..,"status_code":..,"result":[{"items":[...]}]}]}
std::string serp_reply(std::string_view task_id, const nlohmann::json& items, int task_status = 20000,
                       double task_cost = 0.002, double envelope_cost = 0.002);
// A task that is not finished yet (40602) or another task-level status.
std::string serp_task_status_reply(std::string_view task_id, int task_status, std::string_view message);
// An envelope with no tasks and the given service status.
std::string envelope_reply(int status_code, std::string_view status_message, double cost = 0.0);
// user_data with the balance (absent: no money record).
std::string user_data_reply(std::optional<double> balance);
// One acknowledgement of task_post.
nlohmann::json posted_ack(std::string_view id, std::optional<std::string> tag, int status = 20100,
                          double cost = 0.0006, std::string_view message = "Task Created.");
std::string acks_reply(const std::vector<nlohmann::json>& acks);
// tasks_ready listing these (id, tag) pairs.
std::string ready_reply(const std::vector<std::pair<std::string, std::string>>& tasks);

// search_volume/live with one task whose first result has this volume.
std::string volume_reply(std::optional<std::int64_t> search_volume);

// ---------------------------------------------------------------- the server

struct QueueBehaviour {
    // The tasks_ready poll (1-based) from which a task is listed; 0: never.
    std::function<std::size_t(std::size_t tag)> ready_from_poll = [](std::size_t) { return std::size_t{1}; };
    // How many task_get answers say 40602 before the result.
    std::function<std::size_t(std::size_t tag)> not_ready_gets = [](std::size_t) { return std::size_t{0}; };
    // The items of the task's result.
    std::function<nlohmann::json(std::size_t tag)> items = [](std::size_t) {
        return nlohmann::json::array({maps_item("Other Place"), maps_item("Acme Plumbing")});
    };
    double task_cost = 0.0006;
};

class FakeDataForSeoServer {
   public:
    static constexpr std::chrono::milliseconds kMaxDelay{5000};
    static constexpr std::chrono::milliseconds kMaxHold{30000};
    static constexpr const char* kLogin = "user@example.com";
    static constexpr const char* kPassword = "pa:ss w0rd";

    // `workers`: requests answered at once (each kept-alive connection holds one).
    explicit FakeDataForSeoServer(std::size_t workers = 16, std::string login = kLogin,
                                  std::string password = kPassword);
    ~FakeDataForSeoServer();
    FakeDataForSeoServer(const FakeDataForSeoServer&) = delete;
    FakeDataForSeoServer& operator=(const FakeDataForSeoServer&) = delete;

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string base_url() const;

    using CallHandler = std::function<FakeReply(std::size_t call)>;
    using BodyHandler = std::function<FakeReply(const std::string& body, std::size_t call)>;
    using TaskHandler = std::function<FakeReply(const std::string& task_id, std::size_t call)>;

    void on_user_data(CallHandler h);
    void on_live(BodyHandler h);
    void on_task_post(BodyHandler h);
    void on_tasks_ready(CallHandler h);
    void on_task_get(TaskHandler h);
    void set_queue_behaviour(QueueBehaviour b);
    // Default: volume_reply(1000).
    void on_search_volume(BodyHandler h);

    // The simulated id of a posted tag.
    static std::string task_id_for(std::string_view tag) { return "task-" + std::string(tag); }

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::vector<RecordedRequest> requests_to(std::string_view path_prefix) const;
    [[nodiscard]] std::size_t count(std::string_view path_prefix) const;
    // The most requests to that endpoint being answered at the same time.
    [[nodiscard]] std::size_t max_concurrent(std::string_view path_prefix) const;
    // The most at once among requests whose call number is above `after_call`.
    [[nodiscard]] std::size_t max_concurrent_after(std::string_view path_prefix,
                                                   std::size_t after_call) const;

    // While held, requests to that endpoint wait (up to kMaxHold) before
    // being answered; release() lets every one of them go.
    void hold(std::string_view path_prefix);
    void release();
    // Blocks (up to kMaxHold) until `n` requests to the endpoint are waiting.
    bool wait_for_waiting(std::string_view path_prefix, std::size_t n);

   private:
    FakeReply answer(const std::string& method, const std::string& endpoint, const std::string& path,
                     const std::string& body, std::size_t call);
    FakeReply simulate_post(const std::string& body);
    FakeReply simulate_ready(std::size_t call);
    FakeReply simulate_get(const std::string& id);

    std::string login_;
    std::string password_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;               // GUARDED_BY(mu_)
    std::size_t release_generation_ = 0;  // GUARDED_BY(mu_): bumped by release()
    std::vector<RecordedRequest> requests_;
    std::map<std::string, std::size_t, std::less<>> calls_;  // endpoint -> calls so far
    std::map<std::string, std::size_t, std::less<>> active_;
    std::map<std::string, std::size_t, std::less<>> waiting_;
    std::vector<std::string> held_;

    CallHandler user_data_;
    BodyHandler live_;
    BodyHandler task_post_;
    CallHandler tasks_ready_;
    TaskHandler task_get_;
    BodyHandler search_volume_;
    QueueBehaviour queue_;
    struct SimTask {
        std::size_t tag = 0;
        std::size_t gets = 0;
        bool collected = false;
    };
    std::map<std::string, SimTask> tasks_;  // GUARDED_BY(mu_)
};

}  // namespace korvessa::testing
