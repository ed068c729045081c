/*
 * Answers DNS queries from a table of scripted replies on one background thread. The constructor
 * binds the socket before it starts serve(), so the port is known and queries can queue as soon as
 * the object exists. For each datagram serve() parses the question, looks it up and builds the
 * reply by hand. set() and questions() may run while it serves, because the table and the question
 * log are shared under mu_.
 */
#include "dns_stub_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace korvessa::testing {

namespace {

// ASCII only and independent of locale; set() and serve() both pass names through it, so
// "Example.COM" and "example.com" meet at one key.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Big-endian, as DNS puts it on the wire: 0x8180 becomes the bytes 81 80.
void put16(std::string& out, unsigned v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

}  // namespace

DnsStubServer::DnsStubServer(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("dns stub: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("dns stub: bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // With port 0 the kernel picks the port at bind, so the number has to be read back from the
    // socket.
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

DnsStubServer::~DnsStubServer() {
    // serve() tests the flag between polls of at most 20 ms, so the join is short; the socket
    // closes only once the thread has stopped using it.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

void DnsStubServer::set(const std::string& name, Answer answer) {
    std::lock_guard lock(mu_);
    answers_[lower(name)] = std::move(answer);
}

std::string DnsStubServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> DnsStubServer::questions() const {
    std::lock_guard lock(mu_);
    return questions_;
}

void DnsStubServer::serve() {
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        unsigned char buf[1500];
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &plen);
        if (n < 12) continue;
        // The question: labels up to the root, then type and class.
        std::size_t i = 12;
        std::string name;
        // Each label is a length byte and its text: 3 "foo" 3 "com" 0 becomes "foo.com". A length
        // that runs past the datagram ends the walk.
        while (i < static_cast<std::size_t>(n) && buf[i] != 0) {
            const std::size_t len = buf[i];
            if (i + 1 + len > static_cast<std::size_t>(n)) break;
            if (!name.empty()) name += '.';
            name.append(reinterpret_cast<const char*>(buf + i + 1), len);
            i += 1 + len;
        }
        // Five bytes must remain: the root's zero byte, two of type and two of class.
        if (i + 5 > static_cast<std::size_t>(n)) continue;
        const std::size_t question_end = i + 5;
        name = lower(name);
        Answer answer{Kind::nxdomain, {}};
        {
            // Logged before the kind is looked at, so dropped questions show up in questions()
            // too.
            std::lock_guard lock(mu_);
            questions_.push_back(name);
            if (auto it = answers_.find(name); it != answers_.end()) answer = it->second;
        }
        if (answer.kind == Kind::drop) continue;

        std::string out(reinterpret_cast<const char*>(buf), 2);  // id
        unsigned rcode = answer.kind == Kind::nxdomain ? 3 : answer.kind == Kind::servfail ? 2 : 0;
        put16(out, 0x8180 | rcode);  // response, recursion desired and available
        put16(out, 1);
        put16(out, answer.kind == Kind::txt ? static_cast<unsigned>(answer.records.size()) : 0);
        put16(out, 0);
        put16(out, 0);
        // Echoing the question at offset 12 is what makes the 0xC00C name pointer below valid.
        out.append(reinterpret_cast<const char*>(buf + 12), question_end - 12);
        if (answer.kind == Kind::txt) {
            for (const auto& record : answer.records) {
                put16(out, 0xC00C);  // the question's name
                put16(out, 16);      // TXT
                put16(out, 1);       // IN
                out.append("\0\0\0\x3c", 4);
                std::string rdata;
                for (const auto& s : record) {
                    rdata += static_cast<char>(s.size());
                    rdata += s;
                }
                put16(out, static_cast<unsigned>(rdata.size()));
                out += rdata;
            }
        }
        ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&peer), plen);
    }
}

}  // namespace korvessa::testing
