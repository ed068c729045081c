#include "scanner/browser/own_processes.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "scanner/browser/launch.hpp"
#include "util/text.hpp"

namespace korvessa::scanner::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> kExactNames = {
    "chrome",
    "chromium",
    "chrome.exe",
    "chromium.exe",
    "google chrome",
    "google-chrome",
    "chromium-browser",
    "google-chrome-stable",
    "chrome_crashpad_handler",
    "chromium_crashpad_handler",
};
constexpr std::array<std::string_view, 2> kNamePrefixes = {"google chrome helper", "chromium helper"};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// The folder as one of ours ("/x/korvessa-browser/korvessa-chromium-..."), or none.
std::optional<std::string> as_own_profile_dir(fs::path dir, const OwnProcessFilter& filter) {
    if (dir.filename().empty()) dir = dir.parent_path();
    const std::string name = dir.filename().string();
    const std::string parent = dir.parent_path().filename().string();
    if (!dir.is_absolute() || !name.starts_with(pool_prefix(filter.pool))) return std::nullopt;
    const bool ours = filter.root ? dir.parent_path() == *filter.root
                                  : (parent == kProfileRootName ||
                                     parent == fmt::format("{}-{}", kProfileRootName, filter.uid));
    if (!ours) return std::nullopt;
    return dir.string();
}

// Chromium rewrites its process title (setproctitle) in every helper, and in
// the browser process too when a session bus is configured: /proc then shows
// one argument holding the whole command line joined with spaces.
bool is_retitled(const std::vector<std::string>& args) {
    return !args.empty() && args.front().find(' ') != std::string::npos &&
           std::all_of(args.begin() + 1, args.end(), [](const std::string& a) { return a.empty(); });
}

// The profile folder named by --user-data-dir, when it is one of ours.
std::optional<std::string> own_profile_dir(const ProcessInfo& p, const OwnProcessFilter& filter) {
    constexpr std::string_view kFlag = "--user-data-dir=";
    for (const auto& arg : p.args) {
        if (!arg.starts_with(kFlag)) continue;
        if (auto dir = as_own_profile_dir(arg.substr(kFlag.size()), filter)) return dir;
    }
    if (!is_retitled(p.args)) return std::nullopt;
    // Argument boundaries are lost: the folder ends at some space (or the end),
    // and a folder of ours has no space in its own name, so the first end
    // that gives one of ours is the one.
    const std::string& line = p.args.front();
    const std::string flag = " " + std::string(kFlag);
    for (auto at = line.find(flag); at != std::string::npos; at = line.find(flag, at + 1)) {
        const std::string_view value = std::string_view(line).substr(at + flag.size());
        for (std::size_t end = value.find(' ');; end = value.find(' ', end + 1)) {
            if (auto dir = as_own_profile_dir(value.substr(0, end), filter)) return dir;
            if (end == std::string_view::npos) break;
        }
    }
    return std::nullopt;
}

template <class T>
std::optional<T> parse_number(std::string_view s) {
    T value{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string read_small_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// "VmRSS:   1234 kB" -> bytes.
std::uint64_t status_kib(const std::string& status, std::string_view key) {
    auto at = status.find(std::string(key) + ":");
    if (at == std::string::npos) return 0;
    std::istringstream line(status.substr(at + key.size() + 1));
    std::uint64_t kib = 0;
    line >> kib;
    return kib > std::numeric_limits<std::uint64_t>::max() / 1024 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : kib * 1024;
}

}  // namespace

OwnProcessFilter OwnProcessFilter::scan_browsers() {
    return OwnProcessFilter{::geteuid(),
                            ProfilePool::scanner,
                            {std::string(kMarkerAutomationControlled), std::string(kMarkerExposeGc)},
                            std::nullopt};
}

bool is_known_browser_process_name(std::string_view name) {
    const std::string lowered = util::ascii_lower(util::to_valid_utf8(name));
    if (std::find(kExactNames.begin(), kExactNames.end(), lowered) != kExactNames.end()) return true;
    return std::any_of(kNamePrefixes.begin(), kNamePrefixes.end(),
                       [&](std::string_view prefix) { return lowered.starts_with(prefix); });
}

std::string join_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out.push_back(' ');
        out += util::to_valid_utf8(args[i]);
    }
    return out;
}

bool is_own_browser(const ProcessInfo& process, const OwnProcessFilter& filter) {
    if (!is_known_browser_process_name(process.name) || process.uid != filter.uid) return false;
    const std::string line = join_command_line(process.args);
    if (line.empty()) return false;
    for (const auto& marker : filter.markers)
        if (line.find(marker) == std::string::npos) return false;
    return own_profile_dir(process, filter).has_value();
}

OwnChromeSummary find_own_chrome_processes(const std::vector<ProcessInfo>& snapshot,
                                           const OwnProcessFilter& filter) {
    OwnChromeSummary by_name{"process_name_fallback", 0, 0, 0};
    OwnChromeSummary own{"command_line", 0, 0, 0};
    std::size_t readable = 0;
    std::size_t unreadable = 0;
    for (const auto& p : snapshot) {
        // Other users' processes are never ours, not even in the fallback.
        if (!is_known_browser_process_name(p.name) || p.uid != filter.uid) continue;
        ++by_name.count;
        by_name.working_set_bytes = saturating_add(by_name.working_set_bytes, p.working_set_bytes);
        by_name.private_bytes = saturating_add(by_name.private_bytes, p.private_bytes);
        if (p.args.empty()) {
            ++unreadable;
            continue;
        }
        ++readable;
        if (is_own_browser(p, filter)) {
            ++own.count;
            own.working_set_bytes = saturating_add(own.working_set_bytes, p.working_set_bytes);
            own.private_bytes = saturating_add(own.private_bytes, p.private_bytes);
        }
    }
    if (readable > 0 || unreadable == 0) return own;
    return by_name;
}

std::vector<ProcessInfo> read_process_snapshot(const fs::path& proc_root) {
    std::vector<ProcessInfo> out;
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto pid = parse_number<pid_t>(it->path().filename().string());
        if (!pid) continue;
        const fs::path dir = it->path();
        ProcessInfo p;
        p.pid = *pid;
        const std::string status = read_small_file(dir / "status");
        if (status.empty()) continue;  // gone meanwhile
        if (auto at = status.find("Uid:"); at != std::string::npos) {
            std::istringstream line(status.substr(at + 4));
            long uid = -1;
            line >> uid;
            if (uid < 0) continue;
            p.uid = static_cast<uid_t>(uid);
        }
        p.working_set_bytes = status_kib(status, "VmRSS");
        p.private_bytes = status_kib(status, "RssAnon");

        std::error_code lec;
        fs::path exe = fs::read_symlink(dir / "exe", lec);
        std::string name = lec ? std::string() : exe.filename().string();
        if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
        if (name.empty()) {
            name = read_small_file(dir / "comm");
            while (!name.empty() && name.back() == '\n') name.pop_back();
        }
        p.name = std::move(name);

        const std::string cmdline = read_small_file(dir / "cmdline");
        std::string current;
        for (char c : cmdline) {
            if (c == '\0') {
                p.args.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        if (!current.empty()) p.args.push_back(std::move(current));
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<pid_t> select_own_browser_pids(const std::vector<ProcessInfo>& snapshot,
                                           const OwnProcessFilter& filter) {
    std::set<std::string> profiles;
    for (const auto& p : snapshot)
        if (is_own_browser(p, filter))
            if (auto dir = own_profile_dir(p, filter)) profiles.insert(*dir);
    std::vector<pid_t> pids;
    for (const auto& p : snapshot) {
        if (p.uid != filter.uid || !is_known_browser_process_name(p.name)) continue;
        auto dir = own_profile_dir(p, filter);
        if (dir && profiles.count(*dir)) pids.push_back(p.pid);
    }
    return pids;
}

KillCounts kill_own_browser_processes(const OwnProcessFilter& filter) {
    KillCounts counts;
    const auto pids = select_own_browser_pids(read_process_snapshot(), filter);
    counts.matched = pids.size();
    for (pid_t pid : pids)
        if (pid != ::getpid() && ::kill(pid, SIGKILL) == 0) ++counts.signalled;
    return counts;
}

}  // namespace korvessa::scanner::browser
