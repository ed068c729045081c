#pragma once
// A DNS stub on 127.0.0.1 (UDP, ephemeral port unless one is given) for
// resolver tests: each name answers TXT records, NXDOMAIN, an empty answer,
// SERVFAIL, or nothing at all (the client's time-out). Names are matched case-insensitively;
// unknown names answer NXDOMAIN. Records every question it receives.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::testing {

class DnsStubServer {
   public:
    enum class Kind { txt, nxdomain, nodata, servfail, drop };
    struct Answer {
        Kind kind = Kind::txt;
        // One entry per TXT record, each a list of character-strings (bytes).
        std::vector<std::vector<std::string>> records;
    };

    // Port 0: an ephemeral one. A fixed port (53) serves programs that read
    // the system resolver configuration, inside a test's network namespace.
    explicit DnsStubServer(std::uint16_t port = 0);
    ~DnsStubServer();
    DnsStubServer(const DnsStubServer&) = delete;
    DnsStubServer& operator=(const DnsStubServer&) = delete;

    void set(const std::string& name, Answer answer);
    // "127.0.0.1:port", for the resolver's server list.
    [[nodiscard]] std::string address() const;
    // The names asked for, in order (lower case).
    [[nodiscard]] std::vector<std::string> questions() const;

   private:
    void serve();
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> questions_;
    std::thread thread_;
};

}  // namespace korvessa::testing
