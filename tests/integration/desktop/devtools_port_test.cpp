// Which DevTools port kavrin talks to, through the binary: a port that another account holds
// is never used; the browser kavrin starts picks its own port, which later runs find in the
// private profile; a script that never ends is stopped so the next action works; an element
// below the fold is brought into view before it is clicked. The browser is Debian's chromium,
// headless through a wrapper on PATH.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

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

class DevToolsPort : public OneshotTest {
 protected:
  void SetUp() override {
    if (!chromium_installed()) GTEST_SKIP() << "chromium is not installed";
    ASSERT_GT(foreign_.port(), 0);
    // kavrin finds "chromium" on PATH: this one runs Debian's without a screen and records
    // how it was started.
    std::ofstream(bin_ / "chromium")
        << "#!/bin/sh\necho \"$@\" >> " << (scratch_ / "launches.txt").string() << "\nexec "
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

  // One kavrin run making `calls`; its stderr.
  std::string run_calls(const std::string& tag, const std::vector<Json>& calls) {
    for (size_t i = 0; i < calls.size(); ++i)
      reply_call(tag + std::to_string(i), "desktop_browser", calls[i]);
    reply_text("done");
    auto live = start({"--permission-mode", "bypass", "run", "use the browser"},
                      {{"PATH", bin_.string() + ":" + platform::env_var("PATH").value_or("")},
                       {"XDG_CACHE_HOME", cache_.path().string()},
                       {"KAVRIN_TEST_CDP_PORT", std::to_string(foreign_.port())},
                       {"DISPLAY", std::nullopt},
                       {"all_proxy", "http://127.0.0.1:9"},
                       {"no_proxy", "127.0.0.1,localhost"}});
    live->close_stdin();
    live->wait(std::chrono::minutes(4));
    return live->err();
  }

  ForeignListener foreign_;
  TempDir scratch_;
  TempDir cache_;
  std::filesystem::path bin_ = [this] {
    std::filesystem::create_directories(scratch_ / "bin");
    return scratch_ / "bin";
  }();
};

TEST_F(DevToolsPort, ForeignPortIsSkippedAndOurBrowserIsFoundAgain) {
  LocalHttpServer page([](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>Mine</title><script>window.hits = [];</script>"
        "<button id=near onclick=\"hits.push('near')\">Near</button>"
        "<div style='height: 190000px'></div>"
        "<button id=far onclick=\"hits.push('far')\">Far</button>",
        "text/html");
  });
  std::string url = page.origin() + "/p";
  std::string err = run_calls("a", {{{"action", "cdp_navigate"}, {"url", url}}});
  EXPECT_EQ(tool_output("a0"), "Navigated to " + url + " — title: \"Mine\"") << err;
  // Nothing reached the other account's listener; the browser was started on a port of its
  // own choosing, in the private profile that names it.
  EXPECT_EQ(foreign_.connections(), 0);
  EXPECT_THAT(err, HasSubstr("is held by another user"));
  std::string launches = read_file(scratch_ / "launches.txt");
  EXPECT_THAT(launches,
              HasSubstr("--remote-debugging-port=0 --user-data-dir=" + profile().string()));
  std::string active = read_file(profile() / "DevToolsActivePort");
  int port = std::atoi(active.c_str());
  ASSERT_GT(port, 0) << active;
  EXPECT_NE(port, foreign_.port());
  EXPECT_THAT(err, HasSubstr("Chrome DevTools ready on port " + std::to_string(port)));

  // A second run reattaches through the profile: no new browser. A script without end is
  // stopped when its command times out, and the next action works; a button far below is
  // scrolled into view and really clicked.
  err = run_calls("b", {{{"action", "cdp_evaluate"}, {"js", "location.href"}},
                        {{"action", "cdp_evaluate"}, {"js", "while (true) {}"}},
                        {{"action", "cdp_click"}, {"selector", "#far"}},
                        {{"action", "cdp_evaluate"}, {"js", "hits.join(',') + ' ' + scrollY"}}});
  EXPECT_EQ(tool_output("b0"), "\"" + url + "\"") << err;
  EXPECT_THAT(tool_output("b1"), HasSubstr("CDP command timed out: Runtime.evaluate"));
  std::string click = tool_output("b2");
  EXPECT_THAT(click, HasSubstr("Clicked <<button> \"Far\"> at (")) << err;
  EXPECT_THAT(tool_output("b3"), ::testing::MatchesRegex("\"far [1-9][0-9]+\""));
  EXPECT_THAT(err, Not(HasSubstr("Chrome DevTools ready")));
  EXPECT_EQ(split_lines(read_file(scratch_ / "launches.txt")).size(), 1u);
  EXPECT_EQ(foreign_.connections(), 0);
}

}  // namespace
}  // namespace kavrin::test
