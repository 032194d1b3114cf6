// How kavrin reaches the browser, through the binary: a port that another account holds, or
// that answers as no browser, is never used; the browser kavrin starts listens on no port (it
// is driven over its DevTools pipe) and ends with the run; a script that never ends is
// stopped so the next action works; an element below the fold is brought into view before it
// is clicked; a page's JavaScript dialogs are reported and answered; failed navigations and
// covered elements are failures. The browser is Debian's chromium, headless through a
// wrapper on PATH.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "oneshot_fixture.h"
#include "platform/env.h"
#include "support/headless_chromium.h"
#include "support/local_http_server.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using base::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using tcp = boost::asio::ip::tcp;

// A listener on 127.0.0.1 owned by another uid (nobody), as a second local account would hold
// the default port; every connection it accepts is counted.
class ForeignListener {
 public:
  ForeignListener() {
    int ports[2], hits[2];
    if (::pipe(ports) != 0 || ::pipe(hits) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ports[0]);
      ::close(hits[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        ::_exit(1);
      uint16_t port = ntohs(a.sin_port);
      if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(1);
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0 && ::write(hits[1], "x", 1) == 1) ::close(c);
      }
    }
    ::close(ports[1]);
    ::close(hits[1]);
    uint16_t port = 0;
    if (::read(ports[0], &port, sizeof port) == sizeof port) port_ = port;
    ::close(ports[0]);
    hits_ = hits[0];
  }
  ~ForeignListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (hits_ >= 0) ::close(hits_);
  }
  int port() const { return port_; }
  int connections() {
    int n = 0;
    char c;
    pollfd p{hits_, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) && ::read(hits_, &c, 1) == 1) ++n;
    return n;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int hits_ = -1;
};

// The TCP ports on which a process of the browser started with `profile` listens: the
// processes naming the profile and every member of their process groups, their socket
// descriptors matched against the listening sockets of /proc/net/tcp and tcp6.
std::set<int> browser_listening_ports(const std::filesystem::path& profile) {
  std::map<std::string, int> listening;  // socket inode → port
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
          inode;
      if (state != "0A") continue;
      listening[inode] = std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
    }
  }
  std::set<int> groups;
  for (int pid : processes_with(profile.string())) groups.insert(::getpgid(pid));
  std::set<int> ports;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!groups.count(::getpgid(std::atoi(name.c_str())))) continue;
    for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", ec)) {
      std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (!target.starts_with("socket:[")) continue;
      auto hit = listening.find(target.substr(8, target.size() - 9));
      if (hit != listening.end()) ports.insert(hit->second);
    }
  }
  return ports;
}

std::string ports_text(const std::set<int>& ports) {
  std::string out;
  for (int p : ports) out += std::to_string(p) + " ";
  return out.empty() ? "none" : out;
}

class DevToolsPort : public OneshotTest {
 protected:
  void SetUp() override {
    if (!chromium_installed()) GTEST_SKIP() << "chromium is not installed";
    ASSERT_GT(foreign_.port(), 0);
    // kavrin finds "chromium" on PATH: this one runs Debian's without a screen and records
    // how it was started and the descriptors it was given.
    std::ofstream(bin_ / "chromium")
        << "#!/bin/sh\necho \"$@\" >> "
        << (scratch_ / "launches.txt").string()
        // The listing is written by a shell of its own, so this one makes no copy of its
        // output while it redirects.
        << "\nsh -c \"ls -l /proc/$$/fd > '" << (scratch_ / "fds.txt").string() << "'\"\nexec "
        << platform::find_program("chromium")->string()
        << " --headless=new --disable-gpu --disable-background-networking "
           "--disable-component-update --password-store=basic \"$@\"\n";
    std::filesystem::permissions(bin_ / "chromium", std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    for (int pid : processes_with(profile().string())) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }
  std::filesystem::path profile() const { return cache_.path() / "kavrin" / "chrome-cdp"; }
  // The descriptors the last browser started was given (the wrapper's own script left out).
  std::set<std::string> browser_fds() {
    std::set<std::string> fds;
    for (const auto& line : split_lines(read_file(scratch_ / "fds.txt"))) {
      if (line.ends_with("-> " + (bin_ / "chromium").string())) continue;
      size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;  // the "total" line
      // The number is the last word before the arrow.
      std::istringstream words(line.substr(0, arrow));
      std::string word, number;
      while (words >> word) number = word;
      fds.insert(number);
    }
    return fds;
  }

  // One kavrin run making `calls` on the DevTools port `port` (default: the other account's);
  // its stderr. The run has ended when this returns.
  std::string run_calls(const std::string& tag, const std::vector<Json>& calls, int port = 0) {
    for (size_t i = 0; i < calls.size(); ++i)
      reply_call(tag + std::to_string(i), "desktop_browser", calls[i]);
    reply_text("done");
    auto live = start_run(port);
    live->close_stdin();
    EXPECT_NE(live->wait(std::chrono::minutes(4)), -1) << "kavrin did not end";
    return live->err();
  }
  std::unique_ptr<LiveRun> start_run(int port = 0, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"--permission-mode", "bypass"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"run", "use the browser"});
    return start(args, {{"PATH", bin_.string() + ":" + platform::env_var("PATH").value_or("")},
                        {"XDG_CACHE_HOME", cache_.path().string()},
                        {"KAVRIN_TEST_CDP_PORT", std::to_string(port ? port : foreign_.port())},
                        {"DISPLAY", std::nullopt},
                        {"all_proxy", "http://127.0.0.1:9"},
                        {"no_proxy", "127.0.0.1,localhost"}});
  }
  // What the model got for call `id`: the output of a success, the text of an error (without
  // the hint that follows it).
  std::string model_text(const std::string& id) {
    std::string content = tool_output(id);
    Json j = Json::parse(content, nullptr, false);
    if (j.is_object() && j.contains("error") && j["error"].is_string()) content = j["error"];
    // The gate's hint after a failure is not the tool's own text.
    return content.substr(0, content.find("\n\n[Agent hint]"));
  }
  size_t launches() { return split_lines(read_file(scratch_ / "launches.txt")).size(); }
  // Another browser (another run's, say) holding the shared profile, once it has started.
  std::unique_ptr<platform::ChildProcess> hold_profile() {
    platform::ProcessSpec other;
    other.argv = {(bin_ / "chromium").string(), "--remote-debugging-port=0", "--no-sandbox",
                  "--user-data-dir=" + profile().string(), "about:blank"};
    std::filesystem::create_directories(profile());
    std::filesystem::permissions(profile(), std::filesystem::perms::owner_all);
    auto holder = platform::ChildProcess::spawn(other, {}, {});
    if (!holder.ok()) {
      ADD_FAILURE() << holder.error().message();
      return nullptr;
    }
    wait_until([&] { return std::filesystem::exists(profile() / "DevToolsActivePort"); },
               "the other browser to start");
    return std::move(*holder);
  }
  // Waits until no process of the browser kavrin started is left.
  bool browser_gone() {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      if (processes_with(profile().string()).empty()) return true;
    return false;
  }

  ForeignListener foreign_;
  TempDir scratch_;
  TempDir cache_;
  std::filesystem::path bin_ = [this] {
    std::filesystem::create_directories(scratch_ / "bin");
    return scratch_ / "bin";
  }();
};

TEST_F(DevToolsPort, OurBrowserListensNowhereAndEndsWithTheRun) {
  // While kavrin waits for this page, the test looks at what the browser listens on.
  std::mutex mu;
  std::optional<std::set<int>> during;
  LocalHttpServer page([&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lk(mu);
      during = browser_listening_ports(profile());
    }
    res.set_content(
        "<!doctype html><title>Mine</title><script>window.hits = [];</script>"
        "<button id=near onclick=\"hits.push('near')\">Near</button>"
        "<div style='height: 190000px'></div>"
        "<button id=far onclick=\"hits.push('far')\">Far</button>",
        "text/html");
  });
  std::string url = page.origin() + "/p";
  std::string err = run_calls("a", {{{"action", "cdp_navigate"}, {"url", url}}});
  EXPECT_EQ(model_text("a0"), "Navigated to " + url + " — title: \"Mine\"") << err;
  // Nothing reached the other account's listener; the browser was started on its pipe, in
  // the private profile, and listened on no TCP port while it served the action.
  EXPECT_EQ(foreign_.connections(), 0);
  EXPECT_THAT(err, HasSubstr("is held by another user"));
  EXPECT_THAT(read_file(scratch_ / "launches.txt"),
              HasSubstr("--remote-debugging-pipe --user-data-dir=" + profile().string()));
  EXPECT_THAT(err, HasSubstr("Chrome DevTools ready on its pipe"));
  {
    std::lock_guard lk(mu);
    ASSERT_TRUE(during.has_value()) << "the page was never requested";
    EXPECT_TRUE(during->empty()) << "the browser listens on " << ports_text(*during);
  }
  EXPECT_FALSE(std::filesystem::exists(profile() / "DevToolsActivePort"));
  // The pipe's two ends are all it got besides the standard three (no library's descriptor of
  // kavrin's, such as the HTTP client's wake-up pair).
  EXPECT_EQ(browser_fds(), (std::set<std::string>{"0", "1", "2", "3", "4"}))
      << read_file(scratch_ / "fds.txt");
  // It ended with the run.
  EXPECT_TRUE(browser_gone()) << "the browser outlived kavrin";

  // The next run starts its own. A script without end is stopped when its command times out,
  // and the next action works; a button far below is scrolled into view and really clicked.
  err = run_calls("b", {{{"action", "cdp_navigate"}, {"url", url}},
                        {{"action", "cdp_evaluate"}, {"js", "while (true) {}"}},
                        {{"action", "cdp_click"}, {"selector", "#far"}},
                        {{"action", "cdp_evaluate"}, {"js", "hits.join(',') + ' ' + scrollY"}}});
  EXPECT_THAT(model_text("b1"), HasSubstr("CDP command timed out: Runtime.evaluate"));
  EXPECT_THAT(model_text("b2"), HasSubstr("Clicked <<button> \"Far\"> at (")) << err;
  EXPECT_THAT(model_text("b3"), ::testing::MatchesRegex("\"far [1-9][0-9]+\""));
  EXPECT_EQ(launches(), 2u);
  EXPECT_EQ(foreign_.connections(), 0);
  EXPECT_TRUE(browser_gone()) << "the browser outlived kavrin";
}

TEST_F(DevToolsPort, AKilledKavrinTakesItsBrowserAlong) {
  std::atomic<int> kavrin{0};
  std::atomic<bool> killed{false};
  LocalHttpServer page([&](const httplib::Request&, httplib::Response& res) {
    // kavrin waits for this page, its browser running: it is killed meanwhile. A later request
    // (the page's icon) may find it gone already and must not take the kill back.
    // The browser asks for the page, so it runs; its processes may not show their command
    // lines in /proc at once on a loaded machine: a bounded look for them.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool running = !processes_with(profile().string()).empty();
    while (!running && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
      running = !processes_with(profile().string()).empty();
    }
    if (running && ::kill(kavrin.load(), SIGKILL) == 0) killed = true;
    res.set_content("<title>K</title>", "text/html");
  });
  reply_call("k0", "desktop_browser", {{"action", "cdp_navigate"}, {"url", page.origin() + "/k"}});
  reply_text("done");
  auto live = start_run();
  kavrin = live->pid();
  live->close_stdin();
  EXPECT_NE(live->wait(std::chrono::minutes(4)), -1) << "kavrin did not end";
  ASSERT_TRUE(killed.load()) << live->err();
  EXPECT_TRUE(browser_gone()) << "the browser outlived a killed kavrin";
}

TEST_F(DevToolsPort, DialogsAreReportedAndAnswered) {
  LocalHttpServer page([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/alert") {
      res.set_content("<!doctype html><title>A</title><script>alert('hello there')</script>",
                      "text/html");
      return;
    }
    res.set_content(
        "<!doctype html><title>B</title>"
        "<button id=ask onclick=\"window.r = confirm('Sure?')\">Ask</button>"
        "<button id=name onclick=\"window.n = prompt('Name?', 'x')\">Name</button>",
        "text/html");
  });
  const std::string how =
      ". The page does nothing else until it is answered: cdp_type with text \"\\n\" accepts "
      "it (OK), cdp_type with text \"\\u001b\" (Escape) dismisses it (Cancel); no selector is "
      "needed.";
  std::string err = run_calls(
      "d", {{{"action", "cdp_navigate"}, {"url", page.origin() + "/alert"}},
            {{"action", "cdp_evaluate"}, {"js", "1 + 1"}},
            {{"action", "cdp_type"}, {"text", "\n"}},
            {{"action", "cdp_navigate"}, {"url", page.origin() + "/b"}},
            {{"action", "cdp_click"}, {"selector", "#ask"}},
            {{"action", "cdp_type"}, {"text", "\x1b"}},
            {{"action", "cdp_click"}, {"selector", "#name"}},
            {{"action", "cdp_type"}, {"text", "Ann\n"}},
            {{"action", "cdp_evaluate"}, {"js", "[r, n].join(',')"}},
            {{"action", "cdp_evaluate"}, {"js", "throw new Error('boom')"}},
            // Left open when the run ends.
            {{"action", "cdp_evaluate"}, {"js", "setTimeout(() => alert('left open'), 0); 1"}}});
  EXPECT_EQ(model_text("d0"), "Navigated to " + page.origin() +
                                  "/alert. The page shows a JavaScript alert dialog: \"hello "
                                  "there\"" +
                                  how)
      << err;
  EXPECT_EQ(model_text("d1"), "The page shows a JavaScript alert dialog: \"hello there\"" + how);
  EXPECT_EQ(model_text("d2"), "Accepted the JavaScript alert dialog \"hello there\"");
  EXPECT_EQ(model_text("d3"), "Navigated to " + page.origin() + "/b — title: \"B\"");
  EXPECT_THAT(model_text("d4"),
              ::testing::AllOf(::testing::StartsWith("Clicked <<button> \"Ask\"> at ("),
                               ::testing::EndsWith("ms). The page shows a JavaScript "
                                                   "confirm dialog: \"Sure?\"" +
                                                   how)));
  EXPECT_EQ(model_text("d5"), "Dismissed the JavaScript confirm dialog \"Sure?\"");
  EXPECT_THAT(model_text("d6"),
              HasSubstr("The page shows a JavaScript prompt dialog: \"Name?\"" + how +
                        " For this prompt, the text before \"\\n\" is the answer (the page's "
                        "default: \"x\")."));
  EXPECT_EQ(model_text("d7"),
            "Accepted the JavaScript prompt dialog \"Name?\" with the answer "
            "\"Ann\"");
  EXPECT_EQ(model_text("d8"), "\"false,Ann\"");
  EXPECT_THAT(model_text("d9"), ::testing::StartsWith("JS error: Uncaught Error: boom"));
  EXPECT_EQ(model_text("d10"), "1");

  // A later run works from the start.
  err = run_calls("e", {{{"action", "cdp_evaluate"}, {"js", "1 + 1"}}});
  EXPECT_EQ(model_text("e0"), "2") << err;
}

TEST_F(DevToolsPort, FailedNavigationsAndCoveredElementsAreFailures) {
  int closed;
  {
    LocalHttpServer probe([](const httplib::Request&, httplib::Response&) {});
    closed = probe.port();
  }
  std::atomic<bool> kill_now{false};
  LocalHttpServer page([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/kill") {
      // The browser goes while it waits for this page.
      for (int pid : processes_with(profile().string())) ::kill(pid, SIGKILL);
      kill_now = true;
    }
    res.set_content(
        "<!doctype html><title>O</title><script>window.hits = [];</script>"
        "<button id=covered onclick=\"hits.push('covered')\" style='position: absolute; left: "
        "20px; top: 20px; width: 120px; height: 40px'>covered</button>"
        "<span id=zero onclick=\"hits.push('zero')\" style='display: inline-block; width: 0; "
        "height: 0'></span>"
        "<div id=overlay onclick=\"hits.push('overlay')\" style='position: fixed; left: 0; "
        "top: 0; right: 0; bottom: 0'></div>",
        "text/html");
  });
  std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/";
  std::string err = run_calls("f", {{{"action", "cdp_navigate"}, {"url", refused}},
                                    {{"action", "cdp_navigate"}, {"url", page.origin() + "/o"}},
                                    {{"action", "cdp_click"}, {"selector", "#covered"}},
                                    {{"action", "cdp_click"}, {"selector", "#zero"}},
                                    {{"action", "cdp_evaluate"}, {"js", "hits.join(',')"}},
                                    {{"action", "cdp_navigate"}, {"url", page.origin() + "/kill"}},
                                    {{"action", "cdp_evaluate"}, {"js", "location.href"}},
                                    {{"action", "cdp_evaluate"}, {"js", "1 + 1"}}});
  EXPECT_EQ(model_text("f0"), "Navigation to " + refused + " failed: net::ERR_CONNECTION_REFUSED")
      << err;
  EXPECT_EQ(model_text("f1"), "Navigated to " + page.origin() + "/o — title: \"O\"");
  EXPECT_EQ(model_text("f2"),
            "Element <<button> \"covered\"> is covered at (80, 40) by <div id=\"overlay\">, "
            "which would get the click; nothing was clicked");
  EXPECT_THAT(model_text("f3"),
              ::testing::StartsWith("Clicked <<span>> via JS click() (the element has no area: "
                                    "0x0), selector=\"#zero\" ("));
  EXPECT_EQ(model_text("f4"), "\"zero\"");
  EXPECT_TRUE(kill_now.load());
  EXPECT_THAT(model_text("f5"),
              ::testing::AllOf(::testing::StartsWith("Navigation to " + page.origin() +
                                                     "/kill failed: The browser Kavrin started "
                                                     "has ended (killed by signal 9)"),
                               ::testing::EndsWith("; its pages are gone. The next DevTools "
                                                   "action starts a new browser.")));
  // The loss was reported once; the next action starts a new browser, on a blank page.
  EXPECT_EQ(model_text("f6"), "\"about:blank\"");
  EXPECT_EQ(model_text("f7"), "2");
  EXPECT_EQ(launches(), 2u);
}

TEST_F(DevToolsPort, APortThatIsNoBrowserIsNotUsed) {
  // A program of this user took the configured port (it accepts and never answers), and an
  // older run's port file in the profile names it.
  boost::asio::io_context ioc;
  tcp::acceptor silent(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const int port = silent.local_endpoint().port();
  std::filesystem::create_directories(profile());
  std::filesystem::permissions(profile(), std::filesystem::perms::owner_all);
  std::ofstream(profile() / "DevToolsActivePort") << port << "\n/devtools/browser/x\n";
  std::string err = run_calls("g", {{{"action", "cdp_evaluate"}, {"js", "1 + 1"}}}, port);
  EXPECT_EQ(model_text("g0"), "2") << err;
  EXPECT_THAT(err, HasSubstr("does not answer as a browser"));
  EXPECT_EQ(launches(), 1u);
  EXPECT_FALSE(std::filesystem::exists(profile() / "DevToolsActivePort"));
}

TEST_F(DevToolsPort, AProfileInUseGivesTheRunAProfileOfItsOwn) {
  // Another browser (another run's, say) holds the profile.
  auto holder = hold_profile();
  ASSERT_TRUE(holder);

  std::string err = run_calls("h", {{{"action", "cdp_evaluate"}, {"js", "1 + 1"}}});
  EXPECT_EQ(model_text("h0"), "2") << err;
  EXPECT_THAT(err, HasSubstr("is in use by another browser; this run uses " + profile().string() +
                             "-run-"));
  // The run's profile went with the run; the other browser is still there.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(profile().parent_path()))
    left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ::testing::ElementsAre("chrome-cdp"));
  EXPECT_FALSE(holder->try_status().has_value());
}

// The renderers of the browser kavrin started: the members of its process groups started as
// one.
std::vector<int> renderers_of(const std::filesystem::path& profile) {
  std::set<int> groups;
  for (int pid : processes_with(profile.string())) groups.insert(::getpgid(pid));
  std::vector<int> found;
  for (int pid : processes_with("--type=renderer"))
    if (groups.count(::getpgid(pid))) found.push_back(pid);
  return found;
}

TEST_F(DevToolsPort, ALoggingPageKeepsKavrinSmall) {
  // The page logs 4 MB every 100 ms, and each evaluation logs 5 × 4 MB more while kavrin waits
  // for its answer: some 400 MB over the run, none of it for kavrin to keep. (Logging faster
  // keeps Chromium itself so busy on a loaded machine that its answers miss the command limit: a
  // test of Chromium, not of kavrin.)
  LocalHttpServer page([](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>Log</title><script>window.big = 'x'.repeat(4 << 20);"
        "setInterval(() => console.log(big + Math.random()), 100);</script>",
        "text/html");
  });
  const std::string log_more =
      "for (let i = 0; i < 5; i++) console.log(big + i); document.readyState";
  std::atomic<int> kavrin{0};
  std::atomic<uint64_t> peak{0};
  // Read when kavrin asks the model again, after each action: the peak so far.
  server_.set_responder([&](const RecordedRequest&) -> std::optional<FakeReply> {
    if (int pid = kavrin.load(); pid > 0) peak = std::max<uint64_t>(peak, peak_rss_kib(pid));
    return std::nullopt;
  });
  std::vector<Json> calls{{{"action", "cdp_navigate"}, {"url", page.origin() + "/log"}}};
  for (int i = 0; i < 4; ++i) calls.push_back({{"action", "cdp_evaluate"}, {"js", log_more}});
  for (size_t i = 0; i < calls.size(); ++i)
    reply_call("m" + std::to_string(i), "desktop_browser", calls[i]);
  reply_text("done");
  auto live = start_run();
  kavrin = live->pid();
  live->close_stdin();
  EXPECT_NE(live->wait(std::chrono::minutes(4)), -1) << "kavrin did not end";
  EXPECT_EQ(model_text("m0"), "Navigated to " + page.origin() + "/log — title: \"Log\"")
      << live->err();
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(model_text("m" + std::to_string(i)), "\"complete\"");
  EXPECT_GT(peak.load(), 0u);
  EXPECT_LT(peak.load(), 100u << 10) << "kavrin's peak memory in KiB";
}

TEST_F(DevToolsPort, ACrashedPageIsNoticedAtOnce) {
  LocalHttpServer page([&](const httplib::Request& req, httplib::Response& res) {
    // The page's renderer is killed while kavrin waits for the page's answer.
    if (req.path == "/kill")
      for (int pid : renderers_of(profile())) ::kill(pid, SIGKILL);
    res.set_content("<!doctype html><title>O</title><button id=b>b</button>", "text/html");
  });
  // Three visits, each its own call.
  const std::string o = page.origin() + "/o", o2 = o + "?2", o3 = o + "?3";
  const std::string crashed =
      "The page crashed (its renderer process ended: out of memory, or a fault in the page); "
      "what it showed is gone. cdp_navigate loads a page into it again; until then every other "
      "DevTools action fails at once with this text.";
  std::string err = run_calls(
      "c", {{{"action", "cdp_navigate"}, {"url", o}},
            {{"action", "cdp_evaluate"},
             {"js", "var x = new XMLHttpRequest(); x.open('GET', '/kill', false); x.send(); 1"}},
            {{"action", "cdp_evaluate"}, {"js", "1 + 1"}},
            {{"action", "cdp_navigate"}, {"url", o2}},
            {{"action", "cdp_evaluate"}, {"js", "2 + 2"}},
            {{"action", "cdp_navigate"}, {"url", "chrome://crash"}},
            {{"action", "cdp_click"}, {"selector", "#b"}},
            {{"action", "cdp_navigate"}, {"url", o3}},
            {{"action", "cdp_click"}, {"selector", "#b"}}});
  EXPECT_EQ(model_text("c0"), "Navigated to " + o + " — title: \"O\"") << err;
  EXPECT_EQ(model_text("c1"), crashed);
  EXPECT_EQ(model_text("c2"), crashed);
  EXPECT_EQ(model_text("c3"), "Navigated to " + o2 + " — title: \"O\"");
  EXPECT_EQ(model_text("c4"), "4");
  EXPECT_EQ(model_text("c5"), "Navigation to chrome://crash failed: " + crashed);
  EXPECT_EQ(model_text("c6"), crashed);
  EXPECT_EQ(model_text("c7"), "Navigated to " + o3 + " — title: \"O\"");
  EXPECT_THAT(model_text("c8"), HasSubstr("Clicked <<button> \"b\"> at ("));
  // One browser served the whole run.
  EXPECT_EQ(launches(), 1u);
}

TEST_F(DevToolsPort, DialogsInARowAreEachAnswered) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  LocalHttpServer page([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/never") {
      // A picture that comes only when the test ends: the page never finishes loading.
      std::unique_lock lk(mu);
      cv.wait_for(lk, std::chrono::minutes(2), [&] { return release; });
      return;
    }
    if (req.path == "/slow") {
      res.set_content("<!doctype html><title>Slow</title><img src=/never>", "text/html");
      return;
    }
    if (req.path == "/alerts") {
      res.set_content("<!doctype html><title>A</title><script>alert('a1'); alert('a2')</script>",
                      "text/html");
      return;
    }
    res.set_content(
        "<!doctype html><title>T</title><script>window.hits = [];</script>"
        "<div id=tall onclick=\"hits.push(event.clientY)\" style='height: 5000px'>tall</div>",
        "text/html");
  });
  const std::string how =
      ". The page does nothing else until it is answered: cdp_type with text \"\\n\" accepts "
      "it (OK), cdp_type with text \"\\u001b\" (Escape) dismisses it (Cancel); no selector is "
      "needed.";
  const Json accept = {{"action", "cdp_type"}, {"text", "\n"}};
  const Json state = {{"action", "cdp_evaluate"}, {"js", "document.readyState"}};
  std::string err =
      run_calls("t", {{{"action", "cdp_navigate"}, {"url", page.origin() + "/alerts"}},
                      {{"action", "cdp_type"}, {"text", "abc"}},
                      accept,
                      accept,
                      {{"action", "cdp_navigate"}, {"url", page.origin() + "/t"}},
                      state,
                      state,
                      state,
                      {{"action", "cdp_click"}, {"selector", "#tall"}},
                      {{"action", "cdp_evaluate"},
                       {"js", "hits.length == 1 && hits[0] > 0 && hits[0] < innerHeight"}},
                      {{"action", "cdp_navigate"}, {"url", page.origin() + "/slow"}}});
  EXPECT_EQ(model_text("t0"), "Navigated to " + page.origin() +
                                  "/alerts. The page shows a JavaScript alert dialog: \"a1\"" + how)
      << err;
  // Text that neither accepts nor dismisses the open dialog is told how to answer it.
  EXPECT_EQ(model_text("t1"),
            "The page shows a JavaScript alert dialog \"a1\": cdp_type's text must end with "
            "\"\\n\" to accept it or be \"\\u001b\" (Escape) to dismiss it; no selector is "
            "needed");
  EXPECT_EQ(model_text("t2"),
            "Accepted the JavaScript alert dialog \"a1\". The page shows a "
            "JavaScript alert dialog: \"a2\"" +
                how);
  // The same call again answers the second dialog: no duplicate.
  EXPECT_EQ(model_text("t3"), "Accepted the JavaScript alert dialog \"a2\"");
  EXPECT_EQ(model_text("t4"), "Navigated to " + page.origin() + "/t — title: \"T\"");
  // Reading the page three times in a row is no duplicate either.
  for (const char* id : {"t5", "t6", "t7"}) EXPECT_EQ(model_text(id), "\"complete\"") << id;
  // An element taller than the window is clicked in the part that shows.
  EXPECT_THAT(model_text("t8"), HasSubstr("Clicked <<div> \"tall\"> at ("));
  EXPECT_EQ(model_text("t9"), "true");
  // A page that never finishes loading says so.
  EXPECT_EQ(model_text("t10"),
            "Navigated to " + page.origin() +
                "/slow — title: \"Slow\" (still loading: the page's load event had not come "
                "after 12 s)");
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
}

// A stop ends kavrin's browser as a normal end does: it is asked to close, so what the run's
// pages stored stays in the profile.
TEST_F(DevToolsPort, AStopKeepsWhatThePagesStored) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const std::string tag = sig == SIGINT ? "int" : "term";
    std::atomic<int> kavrin{0};
    std::atomic<bool> sent{false};
    LocalHttpServer page([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/set") res.set_header("Set-Cookie", tag + "=kept; Max-Age=3600");
      // kavrin waits for this page, its browser open: the stop comes meanwhile.
      if (req.path == "/stop") sent = ::kill(kavrin.load(), sig) == 0;
      res.set_content("<title>S</title>", "text/html");
    });
    reply_call(tag + "0", "desktop_browser",
               {{"action", "cdp_navigate"}, {"url", page.origin() + "/set"}});
    // Nothing scripted after: the stopped run asks the model no more.
    reply_call(tag + "1", "desktop_browser",
               {{"action", "cdp_navigate"}, {"url", page.origin() + "/stop"}});
    auto live = start_run();
    kavrin = live->pid();
    live->close_stdin();
    EXPECT_EQ(live->wait(std::chrono::minutes(2)), 128 + sig) << live->err();
    // The handler's thread records the kill after it returns; the run may be reaped first.
    wait_until([&] { return sent.load(); }, "the page handler to have sent the signal");
    EXPECT_TRUE(browser_gone()) << "the browser outlived the stop";

    std::string err =
        run_calls(tag + "r", {{{"action", "cdp_navigate"}, {"url", page.origin() + "/show"}},
                              {{"action", "cdp_evaluate"}, {"js", "document.cookie"}}});
    EXPECT_THAT(model_text(tag + "r1"), HasSubstr(tag + "=kept")) << err;
  }
}

// The first stop signal stops the run as a chat's Ctrl+C stops a turn: no command starts and
// no model request goes out after it, also while the browser is slow to close (stopped by
// SIGSTOP until the run has said it stopped); the run ends by the signal within 15 s, and the
// browser was asked to close, so the next run still reads the cookie set before the stop.
TEST_F(DevToolsPort, AStopStartsNothingNewAndEndsByItsSignal) {
  struct Row {
    int sig;
    bool browser_stopped;
    std::vector<std::string> format;
  };
  const std::vector<Row> rows = {
      {SIGINT, false, {}},
      {SIGTERM, false, {"--json"}},
      {SIGHUP, false, {"--output-format", "stream-json"}},
      {SIGINT, true, {"--output-format", "stream-json"}},
      {SIGTERM, true, {"--output-format", "stream-json"}},
      {SIGHUP, true, {"--output-format", "stream-json"}},
  };
  for (const Row& row : rows) {
    const std::string tag = "s" + std::to_string(row.sig) + (row.browser_stopped ? "x" : "a");
    SCOPED_TRACE(tag);
    std::atomic<int> kavrin{0};
    std::atomic<bool> sent{false};
    std::atomic<size_t> requests_at_signal{0};
    std::vector<int> stopped;
    LocalHttpServer page([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/set") res.set_header("Set-Cookie", tag + "=kept; Max-Age=3600");
      if (req.path == "/stop" && !sent.load()) {
        // The browser stops answering before the signal: its close is slow to come.
        if (row.browser_stopped) {
          stopped = processes_with(profile().string());
          for (int pid : stopped) ::kill(pid, SIGSTOP);
        }
        requests_at_signal = server_.request_count();
        sent = ::kill(kavrin.load(), row.sig) == 0;
      }
      res.set_content("<title>S</title>", "text/html");
    });
    reply_call(tag + "0", "desktop_browser",
               {{"action", "cdp_navigate"}, {"url", page.origin() + "/set"}});
    reply_call(tag + "1", "desktop_browser",
               {{"action", "cdp_navigate"}, {"url", page.origin() + "/stop"}});
    // What a run that went on would do next: a command for every request after the signal.
    std::atomic<int> after{0};
    server_.set_responder([&](const RecordedRequest&) -> std::optional<FakeReply> {
      if (!sent.load()) return std::nullopt;
      std::string n = std::to_string(++after);
      Json args = {{"command", "touch " + tag + "-after-" + n}};
      return FakeReply::sse(sse::chat_tool_call_reply(tag + "x" + n, "run_command", args.dump()));
    });
    auto live = start_run(0, row.format);
    kavrin = live->pid();
    live->close_stdin();
    wait_until([&] { return sent.load(); }, "the page handler to have sent the signal",
               std::chrono::seconds(90));
    auto signalled = std::chrono::steady_clock::now();
    if (row.browser_stopped) {
      // Once the run says it stopped, the browser answers again and can close in order.
      auto said = live->next_line(
          [](const std::string& l) { return l.find("cancelled") != std::string::npos; },
          std::chrono::seconds(15));
      EXPECT_TRUE(said) << "the run did not say it stopped within 15 s of the signal";
      for (int pid : stopped) ::kill(pid, SIGCONT);
    }
    int status = live->wait(std::chrono::seconds(20));
    EXPECT_EQ(status, 128 + row.sig) << live->err();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(15));
    server_.set_responder(nullptr);
    EXPECT_EQ(server_.request_count(), requests_at_signal.load())
        << "a model request went out after the signal";
    for (const auto& entry : std::filesystem::directory_iterator(work()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(tag + "-after-"))
          << "a command ran after the signal: " << entry.path();
    EXPECT_TRUE(browser_gone()) << "the browser outlived the stop";

    std::string err =
        run_calls(tag + "r", {{{"action", "cdp_navigate"}, {"url", page.origin() + "/show"}},
                              {{"action", "cdp_evaluate"}, {"js", "document.cookie"}}});
    EXPECT_THAT(model_text(tag + "r1"), HasSubstr(tag + "=kept")) << err;
  }
}

// A stop that comes while a run closes its browser at its normal end waits for that close: the
// close at the end and the stop are one road, so what the pages stored stays.
TEST_F(DevToolsPort, AStopDuringTheClosingAtTheEndKeepsWhatThePagesStored) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string tag = "end" + std::to_string(attempt);
    SCOPED_TRACE(tag);
    LocalHttpServer page([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/set") res.set_header("Set-Cookie", tag + "=kept; Max-Age=3600");
      res.set_content("<title>E</title>", "text/html");
    });
    reply_call(tag + "0", "desktop_browser",
               {{"action", "cdp_navigate"}, {"url", page.origin() + "/set"}});
    reply_text("done");
    auto live = start_run(0, {"--output-format", "stream-json"});
    live->close_stdin();
    // The result line comes just before the run closes its browser.
    auto result = live->next_line(
        [](const std::string& l) { return l.find("\"type\":\"result\"") != std::string::npos; },
        std::chrono::seconds(90));
    ASSERT_TRUE(result) << "the run's result line" << live->err();
    ASSERT_EQ(::kill(live->pid(), SIGTERM), 0);
    int status = live->wait(std::chrono::seconds(20));
    EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << live->err();
    EXPECT_TRUE(browser_gone()) << "the browser outlived the run";

    std::string err =
        run_calls(tag + "r", {{{"action", "cdp_navigate"}, {"url", page.origin() + "/show"}},
                              {{"action", "cdp_evaluate"}, {"js", "document.cookie"}}});
    EXPECT_THAT(model_text(tag + "r1"), HasSubstr(tag + "=kept")) << err;
  }
}

// A run whose private profile outlived it (the run was killed) leaves it for the next run to
// remove, with the socket folder its browser made; a run that is stopped removes its own.
TEST_F(DevToolsPort, AStaleRunProfileIsSwept) {
  // Another browser holds the shared profile, so every run gets a profile of its own.
  auto holder = hold_profile();
  ASSERT_TRUE(holder);
  auto run_profiles = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(profile().parent_path()))
      if (e.path().filename().string().starts_with("chrome-cdp-run-")) found.push_back(e.path());
    return found;
  };

  std::filesystem::path socket_folder;
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    std::atomic<int> kavrin{0};
    std::atomic<bool> sent{false};
    LocalHttpServer page([&](const httplib::Request& req, httplib::Response& res) {
      // Once, while kavrin waits for the page (not again for its icon).
      if (req.path == "/k") sent = ::kill(kavrin.load(), sig) == 0;
      res.set_content("<title>K</title>", "text/html");
    });
    reply_call("k" + std::to_string(sig), "desktop_browser",
               {{"action", "cdp_navigate"}, {"url", page.origin() + "/k"}});
    auto live = start_run();
    kavrin = live->pid();
    live->close_stdin();
    EXPECT_EQ(live->wait(std::chrono::minutes(2)), 128 + sig) << live->err();
    // The handler's thread records the kill after it returns; the run may be reaped first.
    wait_until([&] { return sent.load(); }, "the page handler to have sent the signal");
    wait_until([&] { return processes_with("chrome-cdp-run-").empty(); },
               "the run's browser to end");
    auto left = run_profiles();
    if (sig == SIGTERM) {
      EXPECT_TRUE(left.empty()) << "a stopped run left " << left.front();
      continue;
    }
    ASSERT_EQ(left.size(), 1u) << "the killed run's profile";
    socket_folder = std::filesystem::read_symlink(left.front() / "SingletonSocket").parent_path();
    EXPECT_TRUE(std::filesystem::exists(socket_folder)) << socket_folder;
    // A profile that changed within the last minute may be one a run is still making: aged,
    // as a run killed a while ago left it.
    std::filesystem::last_write_time(
        left.front(), std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
  }

  std::string err = run_calls("h", {{{"action", "cdp_evaluate"}, {"js", "1 + 1"}}});
  EXPECT_EQ(model_text("h0"), "2") << err;
  EXPECT_THAT(err, HasSubstr("Removed the browser profile of a stopped run"));
  EXPECT_TRUE(run_profiles().empty());
  EXPECT_FALSE(std::filesystem::exists(socket_folder)) << socket_folder;
  // The other browser's profile is untouched and it still runs.
  EXPECT_TRUE(std::filesystem::is_symlink(profile() / "SingletonLock"));
  EXPECT_FALSE(holder->try_status().has_value());
}

// Text goes only into the element named, when that element is a text field and took the
// focus; a dialog that the typing opens stops it, and the result says how far it came. A
// dialog opened by the page's own click() of an element is said as after any click.
TEST_F(DevToolsPort, TypingGoesOnlyIntoTheFieldNamed) {
  LocalHttpServer page([](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>F</title><script>window.hits = [];</script>"
        "<input id=in value=old><textarea id=ta></textarea>"
        "<div id=ce contenteditable>old</div><div id=plain>plain</div>"
        "<button id=btn onclick=\"hits.push('btn')\">Go</button>"
        "<input id=ro readonly value=ro><input id=off disabled>"
        "<input id=al oninput=\"if (this.value.length == 2) alert('two')\">"
        "<span id=zero onclick=\"alert('zero')\" style='display: inline-block; width: 0; "
        "height: 0'></span>",
        "text/html");
  });
  const std::string nothing = "; nothing was typed";
  const std::string not_field =
      " is not a text field (an input, a textarea or an editable element)" + nothing;
  const std::string how =
      ". The page does nothing else until it is answered: cdp_type with text \"\\n\" accepts "
      "it (OK), cdp_type with text \"\\u001b\" (Escape) dismisses it (Cancel); no selector is "
      "needed.";
  struct Case {
    Json call;
    std::string said;
  };
  auto type = [](const char* selector, const char* text) {
    return Json{{"action", "cdp_type"}, {"selector", selector}, {"text", text}};
  };
  const Case cases[] = {
      {{{"action", "cdp_navigate"}, {"url", page.origin() + "/f"}},
       "Navigated to " + page.origin() + "/f — title: \"F\""},
      {type("#in", "one"), "Typed \"one\" into \"#in\""},
      {type("#ta", "two\nlines"), "Typed \"two\nlines\" into \"#ta\""},
      {type("#ce", "three"), "Typed \"three\" into \"#ce\""},
      // The focus is on #ce now: a refused call types nothing there either.
      {type("#plain", "secret"), "<div> matching \"#plain\"" + not_field},
      {type("#btn", "x\n"), "<button type=submit> matching \"#btn\"" + not_field},
      {type("#ro", "x"), "<input type=text> matching \"#ro\" is read-only" + nothing},
      {type("#off", "x"),
       "<input type=text> matching \"#off\" did not take the focus (disabled, hidden or inert)" +
           nothing},
      {type("#none", "x"), "No element matching selector: #none"},
      {{{"action", "cdp_evaluate"},
        {"js",
         "[document.querySelector('#in').value, document.querySelector('#ta').value, "
         "document.querySelector('#ce').textContent, "
         "document.querySelector('#plain').textContent, hits.length].join('|')"}},
       "\"one|two\\nlines|three|plain|0\""},
      {type("#al", "hello"),
       "Typed \"he\" (2 of 5 characters) into \"#al\"; a dialog the page opened stopped the "
       "typing there. The page shows a JavaScript alert dialog: \"two\"" +
           how},
      {{{"action", "cdp_type"}, {"text", "\n"}}, "Accepted the JavaScript alert dialog \"two\""},
      {{{"action", "cdp_evaluate"}, {"js", "document.querySelector('#al').value"}}, "\"he\""},
      {{{"action", "cdp_click"}, {"selector", "#zero"}}, ""},
      {{{"action", "cdp_type"}, {"text", "\n"}}, "Accepted the JavaScript alert dialog \"zero\""},
  };
  std::vector<Json> calls;
  for (const auto& c : cases) calls.push_back(c.call);
  std::string err = run_calls("y", calls);
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].said.empty()) continue;
    EXPECT_EQ(model_text("y" + std::to_string(i)), cases[i].said) << i << "\n" << err;
  }
  EXPECT_THAT(
      model_text("y13"),
      ::testing::AllOf(
          ::testing::StartsWith("Clicked <<span>> via JS click() (the element has no "
                                "area: 0x0), selector=\"#zero\" ("),
          ::testing::EndsWith("ms). The page shows a JavaScript alert dialog: \"zero\"" + how)));
}

}  // namespace
}  // namespace kavrin::test
