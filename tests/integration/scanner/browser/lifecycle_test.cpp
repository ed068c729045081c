// Launch, page preparation, recognition and shutdown of the real Chromium.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "browser_env.hpp"
#include "scanner/browser/page_prep.hpp"
#include "scanner/browser/shutdown.hpp"
#include "support/maps_fixture_server.hpp"

namespace korvessa::scanner::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Only this test's own profile folder: other test programs may run browsers meanwhile.
OwnProcessFilter scan_filter(const it::TestProfiles& profiles) {
    auto filter = OwnProcessFilter::scan_browsers();
    filter.root = profiles.store().root();
    return filter;
}

TEST(BrowserLifecycle, LaunchPrepareRecogniseShutDownAndRemove) {
    testsupport::MapsFixtureServer server;
    it::TestProfiles profiles("life");
    const fs::path dir = profiles.store().new_profile_path(ProfilePool::scanner);
    it::Lines lines;

    profiles.store().sweep(ProfilePool::scanner, dir);
    remove_stale_lock_files(dir);
    auto browser = launch_browser(dir, std::string(it::kChromium));
    ASSERT_TRUE(browser) << browser.error().message;
    EXPECT_EQ(lines.all().front(), "BrowserManager: Using configured Chrome path: /usr/bin/chromium");
    EXPECT_EQ(lines.contains("--no-sandbox"), ::geteuid() == 0);
    const pid_t pid = browser->process().pid();
    ASSERT_GT(pid, 0);

    // Ours, by markers, profile folder and user; the count includes renderers.
    auto summary = find_own_chrome_processes(read_process_snapshot(), scan_filter(profiles));
    EXPECT_EQ(summary.filter, "command_line");
    EXPECT_GE(summary.count, 1u);
    EXPECT_GT(summary.working_set_bytes, 0u);
    auto print_pool = scan_filter(profiles);
    print_pool.pool = ProfilePool::print;
    EXPECT_EQ(find_own_chrome_processes(read_process_snapshot(), print_pool).count, 0u);

    // A prepared page carries one of the five agents, also in the documents
    // it loads later; the Accept-Language wrapper sets its header on fetch
    // and XMLHttpRequest and keeps the caller's other headers.
    auto page = prepare_page(browser->connection());
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_TRUE((*page)->navigate(server.base_url() + "/__fixture/echo"));
    // The renderer shows its command line as one retitled argument, and the
    // browser process does too under a session bus: both are still ours.
    EXPECT_GE(find_own_chrome_processes(read_process_snapshot(), scan_filter(profiles)).count, 2u);
    auto first = (*page)->evaluate_with(
        "fetch('/__fixture/echo', {headers: {'Accept-Language': 'de'}})"
        ".then(r => r.json())",
        EvaluateOptions{true, true});
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ((*first)["value"]["accept_language"], "de");  // the wrapper is not in this document yet
    const std::string agent = (*first)["value"]["user_agent"];
    EXPECT_NE(std::find(kUserAgents.begin(), kUserAgents.end(), agent), kUserAgents.end()) << agent;
    ASSERT_TRUE((*page)->evaluate(kAcceptLanguageScript, {}));
    auto echoed = (*page)->evaluate_with(
        "fetch('/__fixture/echo', {headers: {'X-Extra': '1', 'Accept-Language': 'de'}}).then(r => r.json())",
        EvaluateOptions{true, true});
    ASSERT_TRUE(echoed) << echoed.error().message;
    EXPECT_EQ((*echoed)["value"]["accept_language"], "en-US,en;q=0.9");
    EXPECT_EQ((*echoed)["value"]["x_extra"], "1");
    EXPECT_EQ((*echoed)["value"]["user_agent"], agent);
    auto xhr = (*page)->evaluate_with(
        "new Promise(ok => { const x = new XMLHttpRequest(); x.open('GET', '/__fixture/echo');"
        " x.onload = () => ok(JSON.parse(x.responseText).accept_language); x.send(); })",
        EvaluateOptions{true, true});
    ASSERT_TRUE(xhr) << xhr.error().message;
    EXPECT_EQ((*xhr)["value"], "en-US,en;q=0.9");
    EXPECT_TRUE((*page)->close());

    it::Lines shutdown_lines;
    shutdown_browser(std::move(*browser), "scan_complete scan_id=s1");
    auto steps = shutdown_lines.starting_with("[BrowserLifecycle]");
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0], "[BrowserLifecycle] shutdown_start label=scan_complete scan_id=s1");
    EXPECT_EQ(steps[1], "[BrowserLifecycle] close_ok label=scan_complete scan_id=s1");
    EXPECT_TRUE(steps[2].starts_with("[BrowserLifecycle] wait_ok label=scan_complete scan_id=s1 status="))
        << steps[2];
    EXPECT_EQ(steps[3], "[BrowserLifecycle] shutdown_done label=scan_complete scan_id=s1");
    EXPECT_TRUE(gone(pid));
    EXPECT_TRUE(it::processes_mentioning(dir.string()).empty());

    remove_profile_dir(dir, "scan_id=s1");
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(
        shutdown_lines.contains("[BrowserLifecycle] profile_removed label=scan_id=s1 path=" + dir.string()));
}

TEST(BrowserLifecycle, BrowserThatHangsIsKilledWithItsHelpers) {
    it::TestProfiles profiles("hung");
    const fs::path dir = profiles.store().new_profile_path(ProfilePool::scanner);
    auto browser = launch_browser(dir, std::string(it::kChromium));
    ASSERT_TRUE(browser) << browser.error().message;
    const pid_t pid = browser->process().pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);

    it::Lines lines;
    const auto started = SteadyClock::now();
    shutdown_browser(std::move(*browser), "restart 2", ShutdownTimings{Millis{400}, Millis{400}});
    EXPECT_LT(SteadyClock::now() - started, Millis{5000});
    EXPECT_EQ(lines.starting_with("[BrowserLifecycle]"),
              (std::vector<std::string>{
                  "[BrowserLifecycle] shutdown_start label=restart 2",
                  "[BrowserLifecycle] close_timeout label=restart 2",
                  "[BrowserLifecycle] wait_timeout label=restart 2 killing",
                  "[BrowserLifecycle] kill_ok label=restart 2",
                  "[BrowserLifecycle] shutdown_done label=restart 2",
              }));
    EXPECT_TRUE(gone(pid));
    for (int i = 0; i < 50 && !it::processes_mentioning(dir.string()).empty(); ++i)
        std::this_thread::sleep_for(Millis{20});
    EXPECT_TRUE(it::processes_mentioning(dir.string()).empty());
    remove_profile_dir(dir, "scan_id=s2");
}

TEST(BrowserLifecycle, StaleBrowsersOfOursAreKilledByTheirMarks) {
    it::TestProfiles profiles("stale");
    const fs::path dir = profiles.store().new_profile_path(ProfilePool::scanner);
    auto browser = launch_browser(dir, std::string(it::kChromium));
    ASSERT_TRUE(browser) << browser.error().message;
    const pid_t pid = browser->process().pid();

    // The app's start-up clean-up has no root: a test's browsers are not in its reach.
    const auto rootless = select_own_browser_pids(read_process_snapshot(), OwnProcessFilter::scan_browsers());
    EXPECT_EQ(std::count(rootless.begin(), rootless.end(), pid), 0);

    auto counts = kill_own_browser_processes(scan_filter(profiles));
    EXPECT_GE(counts.matched, 2u);  // the browser and at least its zygote
    // A helper may end on its own between the snapshot and its signal.
    EXPECT_GE(counts.signalled, 1u);
    EXPECT_LE(counts.signalled, counts.matched);
    it::Lines lines;
    shutdown_browser(std::move(*browser), "after kill", ShutdownTimings{Millis{1000}, Millis{3000}});
    EXPECT_TRUE(lines.contains("[BrowserLifecycle] wait_ok label=after kill status=signal: 9"));
    EXPECT_TRUE(gone(pid));
    remove_profile_dir(dir, "scan_id=s3");
}

// A configured program in an allowed folder that cannot start: the next
// strategy runs at once, and the system's browser is the last resort.
TEST(BrowserLifecycle, FailedStrategiesFallBackToTheSystemBrowser) {
    it::TestProfiles profiles("fallback");
    const fs::path bin = profiles.base() / "bin";
    fs::create_directories(bin);
    const fs::path fake = bin / "chromium";
    std::ofstream(fake) << "#!/bin/sh\necho \"broken $#\" >&2\nexit 3\n";
    fs::permissions(fake, fs::perms::owner_all);

    LaunchSetup setup;
    setup.roots = {bin};
    const fs::path dir = profiles.store().new_profile_path(ProfilePool::scanner);
    it::Lines lines;
    auto browser = launch_browser(dir, fake.string(), setup);
    ASSERT_TRUE(browser) << browser.error().message;
    EXPECT_TRUE(
        lines.contains("Configured path default failed: Browser process exited during start-up (exit status: "
                       "3): broken"));
    EXPECT_TRUE(
        lines.contains("Configured path headless=new failed: Browser process exited during start-up"));
    EXPECT_FALSE(lines.contains("System default failed"));

    auto ok = browser->connection()->call("Browser.getVersion");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_NE((*ok)["product"].get<std::string>().find("Chrome"), std::string::npos);
    shutdown_browser(std::move(*browser), "fallback");
    remove_profile_dir(dir, "scan_id=s4");
}

TEST(BrowserLifecycle, StartupFailuresAreReportedAndLeaveNoProcess) {
    it::TestProfiles profiles("exit");
    const fs::path bin = profiles.base() / "bin";
    fs::create_directories(bin);
    const fs::path exits = bin / "chrome";
    std::ofstream(exits) << "#!/bin/sh\necho 'FATAL: cannot open display' >&2\nexit 3\n";
    fs::permissions(exits, fs::perms::owner_all);
    const fs::path pid_file = profiles.base() / "hung.pid";
    const fs::path hangs = bin / "chromium";
    std::ofstream(hangs) << "#!/bin/sh\necho $$ > " << pid_file.string() << "\nexec sleep 30\n";
    fs::permissions(hangs, fs::perms::owner_all);

    ChromiumLaunchOptions options;
    options.executable = exits;
    options.profile_dir = profiles.store().new_profile_path(ProfilePool::scanner);
    auto r = launch_chromium(options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Browser process exited during start-up (exit status: 3): FATAL: cannot open display");

    options.executable = hangs;
    options.timings.startup = Millis{1000};
    r = launch_chromium(options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Browser did not answer on its DevTools pipe within 1s");
    std::ifstream in(pid_file);
    pid_t hung = 0;
    ASSERT_TRUE(in >> hung);
    EXPECT_TRUE(gone(hung));  // killed before the next attempt could start

    options.executable = profiles.base() / "missing" / "chrome";
    r = launch_chromium(options);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("failed to start ")) << r.error().message;
}

// A program that speaks the DevTools pipe: it finds its fds 3 and 4 set up
// (and nothing else of ours beyond them), answers the launch's first
// command, and is up.
TEST(BrowserLifecycle, ABrowserGetsItsPipeAsFdsThreeAndFourOnly) {
    it::TestProfiles profiles("pipe");
    const fs::path fake = profiles.base() / "chrome";
    std::ofstream(fake) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do case \"$a\" in --user-data-dir=*) d=\"${a#--user-data-dir=}\";; esac; done\n"
                        << "for fd in 3 4 7; do echo \"$fd $(readlink /proc/$$/fd/$fd)\"; done > \"$d/fds\"\n"
                        << "printf '{\"id\":1,\"result\":{\"product\":\"Fake/1\"}}\\000' >&4\n"
                        << "exec sleep 60\n";
    fs::permissions(fake, fs::perms::owner_all);
    // A descriptor of ours that a child could inherit, at a number a
    // careless spawn would pass on.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ASSERT_GE(::dup2(stray, 7), 0);

    ChromiumLaunchOptions options;
    options.executable = fake;
    options.profile_dir = profiles.store().new_profile_path(ProfilePool::scanner);
    auto browser = launch_chromium(options);
    ::close(7);
    if (stray != 7) ::close(stray);
    ASSERT_TRUE(browser) << browser.error().message;
    EXPECT_TRUE(browser->connection()->is_open());
    std::ifstream in(options.profile_dir / "fds");
    std::map<int, std::string> fds;
    for (int fd; in >> fd;) std::getline(in >> std::ws, fds[fd]);
    EXPECT_TRUE(fds[3].starts_with("pipe:[")) << fds[3];
    EXPECT_TRUE(fds[4].starts_with("pipe:[")) << fds[4];
    EXPECT_NE(fds[3], fds[4]);
    EXPECT_EQ(fds[7], "");
}

// No TCP port of the browser's, for any account to reach: its whole
// process group (browser, zygotes, renderers, network service) listens on
// none, also once it has loaded a page.
TEST(BrowserLifecycle, TheBrowserListensOnNoTcpPort) {
    testsupport::MapsFixtureServer server;
    it::TestProfiles profiles("nolisten");
    const fs::path dir = profiles.store().new_profile_path(ProfilePool::scanner);
    auto browser = launch_browser(dir, std::string(it::kChromium));
    ASSERT_TRUE(browser) << browser.error().message;
    const pid_t pid = browser->process().pid();
    auto page = prepare_page(browser->connection());
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_TRUE((*page)->navigate(server.base_url() + "/__fixture/echo"));
    // A page in the browser means its renderer and network service are up.
    EXPECT_GE(it::group_members(pid).size(), 2u);
    EXPECT_EQ(it::listening_tcp_sockets_of_group(pid), std::vector<std::string>{});
    EXPECT_TRUE((*page)->close());
    shutdown_browser(std::move(*browser), "no listener");
    remove_profile_dir(dir, "scan_id=s5");
}

// A program killed outright (kill -9) leaves no browser behind for long:
// with its end of the DevTools pipe gone, the browser ends by itself.
TEST(BrowserLifecycle, ABrowserWhoseOwnerWasKilledEndsByItself) {
    it::TestProfiles profiles("orphan");
    const fs::path dir = profiles.store().new_profile_path(ProfilePool::scanner);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::close(fds[0]);
        auto browser = launch_browser(dir, std::string(it::kChromium));
        const pid_t pid = browser ? browser->process().pid() : 0;
        (void)!::write(fds[1], &pid, sizeof pid);
        ::raise(SIGKILL);
    }
    ::close(fds[1]);
    pid_t browser = 0;
    ASSERT_EQ(::read(fds[0], &browser, sizeof browser), static_cast<ssize_t>(sizeof browser));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(owner, &status, 0);
    ASSERT_GT(browser, 0) << "the owner could not launch its browser";
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto deadline = SteadyClock::now() + Millis{30'000};
    while (!it::processes_mentioning(dir.string()).empty() && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(Millis{20});
    EXPECT_TRUE(it::processes_mentioning(dir.string()).empty());
    (void)kill_own_browser_processes(scan_filter(profiles));  // whatever is left, for the next tests
}

// The program's stop ends every browser it started, helpers included, even
// while their owners still hold them; no browser starts afterwards, and an
// owner's later shutdown touches nothing. The stop is for good, so it runs
// in a child process of the test.
TEST(BrowserLifecycle, EndingAllBrowsersAtTheStopLeavesNoneAndStartsNoMore) {
    it::TestProfiles profiles("endall");
    const fs::path scan = profiles.store().new_profile_path(ProfilePool::scanner);
    const fs::path print = profiles.store().new_profile_path(ProfilePool::print);
    const fs::path late = profiles.store().new_profile_path(ProfilePool::scanner);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        json report;
        auto a = launch_browser(scan, std::string(it::kChromium));
        auto b = launch_browser(print, std::string(it::kChromium));
        report["launched"] = a && b;
        if (a && b) {
            report["running"] = it::processes_mentioning(scan.string()).size() + it::processes_mentioning(print.string()).size();
            report["ended"] = ChildProcess::end_all(Millis{10'000});
            report["left"] = it::processes_mentioning(scan.string()).size() + it::processes_mentioning(print.string()).size();
            auto c = launch_browser(late, std::string(it::kChromium));
            report["late"] = c ? std::string("started") : c.error().message;
            it::Lines lines;
            shutdown_browser(std::move(*a), "after stop", ShutdownTimings{Millis{500}, Millis{500}});
            report["shutdown"] = lines.starting_with("[BrowserLifecycle] wait_");
        }
        const std::string text = report.dump();
        (void)!::write(fds[1], text.data(), text.size());
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto report = json::parse(text, nullptr, false);
    ASSERT_TRUE(report.is_object()) << text;
    ASSERT_TRUE(report["launched"].get<bool>()) << text;
    EXPECT_GE(report["running"].get<int>(), 4) << text;  // two browsers and their zygotes at least
    EXPECT_EQ(report["ended"], 2) << text;
    EXPECT_EQ(report["left"], 0) << text;
    EXPECT_NE(report["late"].get<std::string>().find("the program is stopping"), std::string::npos) << text;
    EXPECT_EQ(report["shutdown"], json::array({"[BrowserLifecycle] wait_ok label=after stop status=no child process"}))
        << text;
    EXPECT_TRUE(it::processes_mentioning(late.string()).empty());
}

}  // namespace
}  // namespace korvessa::scanner::browser
