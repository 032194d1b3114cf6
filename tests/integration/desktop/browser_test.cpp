// The browser tool against Debian's chromium: the DevTools actions in-process on one headless
// browser, and through the kavrin binary on a private Xvfb, where kavrin starts the browser
// itself and the keyboard and screen-reading actions read its window.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "desktop/browser_tool.h"
#include "oneshot_fixture.h"
#include "platform/process.h"
#include "support/headless_chromium.h"
#include "support/local_http_server.h"
#include "support/test_util.h"
#include "x_server.h"

namespace kavrin::test {
namespace {

using base::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const char* const kPage = R"html(<!doctype html><title>T</title>
<script>window.hits = [];</script>
<button id=btn onclick="hits.push('btn')">Go</button>
<div id=hidden style="display:none" onclick="hits.push('hidden')">x</div>
<form onsubmit="hits.push('submit:' + this.q.value); return false;"><input name=q></form>
<form onsubmit="hits.push('code'); return false;">
<input id=a oninput="if (this.value.length >= 1) document.getElementById('b').focus()"><input id=b>
</form>
)html";

class BrowserDevTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!chromium_installed()) GTEST_SKIP() << "chromium is not installed";
    page_ = std::make_unique<LocalHttpServer>([](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
    browser_ = std::make_unique<Chromium>();
    ASSERT_GT(browser_->port(), 0) << browser_->error();
    ASSERT_TRUE(browser_->wait_for_title("about:blank"));
    deps_.cdp.port = static_cast<uint16_t>(browser_->port());
  }
  base::Result<desktop::Outcome> act(Json args) { return desktop::desktop_browser(deps_, args); }
  std::string text(Json args) {
    auto r = act(args);
    return r.ok() ? r->output : "error: " + r.error().full_text();
  }
  std::string eval(const std::string& js) { return text({{"action", "cdp_evaluate"}, {"js", js}}); }

  std::unique_ptr<LocalHttpServer> page_;
  std::unique_ptr<Chromium> browser_;
  desktop::BrowserDeps deps_;
};

TEST_F(BrowserDevTools, ActionsOnOneHeadlessPage) {
  std::string url = page_->origin() + "/page";
  EXPECT_EQ(text({{"action", "cdp_navigate"}, {"url", url}}),
            "Navigated to " + url + " — title: \"T\"");

  EXPECT_EQ(eval("'abc'"), "\"abc\"");
  EXPECT_EQ(eval("undefined"), "undefined");
  EXPECT_EQ(eval("null"), "null");
  EXPECT_EQ(eval("({b: 1, a: [true]})"), "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
  EXPECT_THAT(eval("(() => { throw new Error('boom'); })()"), StartsWith("JS error: "));

  EXPECT_THAT(text({{"action", "cdp_click"}, {"selector", "#btn"}}),
              StartsWith("Clicked <<button> \"Go\"> at ("));
  EXPECT_THAT(text({{"action", "cdp_click"}, {"selector", "#hidden"}}),
              StartsWith("Clicked <<div> \"x\"> via JS click() (box-model unavailable), "
                         "selector=\"#hidden\" ("));
  EXPECT_EQ(text({{"action", "cdp_click"}, {"selector", "#nothing"}}),
            "error: No element matching selector: #nothing");
  EXPECT_EQ(text({{"action", "cdp_type"}, {"selector", "input[name='q']"}, {"text", "a b\n"}}),
            "Typed \"a b\n\" into \"input[name='q']\"");
  EXPECT_EQ(eval("hits.join(',') + '|' + document.querySelector('input').value"),
            "\"btn,hidden,submit:a b|a b\"");

  (void)eval("document.body.innerText = 'y'.repeat(30001)");
  EXPECT_EQ(text({{"action", "cdp_read_page"}}), "--- Page DOM Text ---\n" +
                                                     std::string(30000, 'y') +
                                                     "... [truncated at 30000 chars, total 30001]");
}

// The field named must hold the focus and the text after the keys: a page that moves the
// focus (an auto-advancing code box) gets no Enter, and the result says where the text went.
TEST_F(BrowserDevTools, TypingThatThePageMovesElsewhereSaysWhereItWent) {
  ASSERT_THAT(text({{"action", "cdp_navigate"}, {"url", page_->origin() + "/page"}}),
              StartsWith("Navigated to "));
  EXPECT_EQ(text({{"action", "cdp_type"}, {"selector", "#a"}, {"text", "123"}}),
            "Typed \"123\", but not into \"#a\": the focus moved to <input type=text id=b>, "
            "which holds \"23\"; \"#a\" holds \"1\"");
  (void)eval("document.getElementById('a').value = ''; document.getElementById('b').value = ''");
  EXPECT_EQ(text({{"action", "cdp_type"}, {"selector", "#a"}, {"text", "45\n"}}),
            "Typed \"45\" (2 of 3 characters), but not into \"#a\": the focus moved to <input "
            "type=text id=b>, which holds \"5\"; \"#a\" holds \"4\"; no more keys were sent");
  EXPECT_EQ(eval("hits.join(',')"), "\"\"");
  EXPECT_EQ(text({{"action", "cdp_type"}, {"selector", "#b"}, {"text", "6"}}),
            "Typed \"6\" into \"#b\"");
}

int free_port() {
  LocalHttpServer probe([](const httplib::Request&, httplib::Response&) {});
  return probe.port();
}

// kavrin finds no browser on the port, starts chromium on the Xvfb screen with a profile
// under the test's cache dir (driven over its DevTools pipe, ended with the run), and the
// keyboard actions read its window.
class BrowserOnScreen : public OneshotTest {
 protected:
  void SetUp() override {
    if (!chromium_installed()) GTEST_SKIP() << "chromium is not installed";
    ASSERT_FALSE(x_.display().empty()) << x_.error();
  }
  void TearDown() override {
    // Whatever a failed run left behind.
    for (int pid : processes_with(profile().string())) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }
  std::filesystem::path profile() const { return cache_.path() / "kavrin" / "chrome-cdp"; }

  // kavrin on the Xvfb screen, in stream-json, with the test's cache dir and a port where no
  // browser listens.
  std::unique_ptr<LiveRun> start_run() {
    return start(
        {"--permission-mode", "bypass", "run", "--output-format", "stream-json", "use the browser"},
        {{"DISPLAY", x_.display()},
         {"XDG_CACHE_HOME", cache_.path().string()},
         {"KAVRIN_TEST_CDP_PORT", std::to_string(free_port())},
         // The browser Kavrin starts reaches nothing beyond this machine: its own background
         // requests go to a closed local port.
         {"all_proxy", "http://127.0.0.1:9"},
         {"no_proxy", "127.0.0.1,localhost"}});
  }

  // One run in which the model makes `calls` (id, arguments) of the browser tool (of the
  // window action tool when they name a title) in turn; the texts the model got, in order (the
  // output of a success, the text of an error without the gate's hint). The run's stdout,
  // stderr and the tool_done metrics are kept.
  std::vector<std::string> run_steps(const std::vector<std::pair<std::string, Json>>& calls) {
    for (const auto& [id, args] : calls)
      reply_call(id, args.contains("title") ? "desktop_window_action" : "desktop_browser", args);
    reply_text("done");
    auto live = start_run();
    live->close_stdin();
    // Each step has a deadline of its own (screen reading is slow on a busy machine), and a
    // miss names the step.
    for (const auto& [id, args] : calls) {
      auto done = live->next_line(
          [&id](const std::string& line) {
            auto j = Json::parse(line, nullptr, false);
            return j.is_object() && j.value("type", "") == "tool_done" &&
                   j.value("call_id", "") == id;
          },
          std::chrono::minutes(4));
      if (!done) {
        ADD_FAILURE() << "step " << id << " (" << args.dump()
                      << ") did not finish within 4 minutes\n"
                      << live->err();
        return {};
      }
    }
    EXPECT_NE(live->wait(std::chrono::minutes(1)), -1) << "kavrin did not end after the last step";
    out_.clear();
    for (const auto& line : live->lines()) out_ += line + "\n";
    err_ = live->err();
    metrics_.clear();
    for (const auto& line : split_lines(out_)) {
      auto j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.value("type", "") == "tool_done")
        metrics_.push_back(j.value("metrics", Json()));
    }
    std::vector<std::string> texts;
    auto reqs = server_.requests();
    if (reqs.empty()) return texts;
    const Json last = reqs.back().json();
    for (const auto& m : last["messages"]) {
      if (m["role"] != "tool") continue;
      auto j = Json::parse(m["content"].get<std::string>(), nullptr, false);
      std::string text = m["content"];
      if (j.is_object() && j.contains("output") && j["output"].is_string())
        text = j["output"];
      else if (j.is_object() && j.contains("error") && j["error"].is_string())
        text = j["error"];
      // The gate's hint after a failure is not the tool's own text.
      texts.push_back(text.substr(0, text.find("\n\n[Agent hint]")));
    }
    return texts;
  }

  XServer x_;
  TempDir cache_;
  std::string out_, err_;
  std::vector<Json> metrics_;
};

TEST_F(BrowserOnScreen, LaunchOnceThenKeysAndScreenWords) {
  LocalHttpServer page([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/start") {
      res.set_content("<title>Start</title>", "text/html");
      return;
    }
    res.set_content(
        "<!doctype html><title>Qz</title>"
        "<body style='font: 48px sans-serif; margin: 60px'>"
        "<script>window.hits = [];</script>"
        "<p><span onclick=\"hits.push('Logins')\">Logins</span></p>"
        "<p><span onclick=\"hits.push('login')\">login</span></p><p>quokka</p>",
        "text/html");
  });
  std::string url = page.origin() + "/w";
  std::vector<std::pair<std::string, Json>> calls = {
      // Started here; its window settles while the page loads.
      {"c0", {{"action", "cdp_navigate"}, {"url", page.origin() + "/start"}}},
      {"c1", {{"action", "navigate"}, {"url", url}}},
      {"c2", {{"action", "click_text"}, {"text", "LOGIN"}}},
      {"c3", {{"action", "find_and_click"}, {"text", "LOGIN"}}},
      {"c4", {{"action", "cdp_evaluate"}, {"js", "hits.join(',')"}}},
      {"c5", {{"action", "zoom"}}}};
  auto texts = run_steps(calls);
  const std::string& out = out_;
  const std::string& err = err_;
  const std::vector<Json>& metrics = metrics_;
  ASSERT_EQ(texts.size(), calls.size()) << out << err;
  ASSERT_EQ(metrics.size(), calls.size()) << out;
  EXPECT_EQ(texts[0], "Navigated to " + page.origin() + "/start — title: \"Start\"");
  EXPECT_THAT(texts[1],
              StartsWith("Navigated to " + url + " — title: \"Qz\"\n\n--- OCR Text ---\n"));
  EXPECT_THAT(texts[1], HasSubstr("quokka"));
  EXPECT_THAT(texts[1], HasSubstr("--- OCR Words (click targets) ---"));
  EXPECT_THAT(texts[2], StartsWith("Clicked \"login\" at center=("));
  // The word as recognised (large text may lose a letter); the click it made is checked below.
  EXPECT_THAT(texts[3], StartsWith("Found and clicked \"Login"));
  EXPECT_EQ(texts[4], "\"login,Logins\"");
  EXPECT_THAT(texts[5], StartsWith("Unknown browser action: zoom"));
  EXPECT_TRUE(metrics[5].contains("duration_ms")) << metrics[5].dump();

  // Started once, over its pipe (no port file), in its private profile.
  EXPECT_FALSE(std::filesystem::exists(profile() / "DevToolsActivePort"));
  std::string ready = "Chrome DevTools ready on its pipe";
  size_t first = err.find(ready);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(ready, first + 1), std::string::npos) << err;
  struct stat st {};
  ASSERT_EQ(::lstat(profile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // It ended with kavrin.
  bool gone = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !gone && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    gone = processes_with(profile().string()).empty();
  EXPECT_TRUE(gone) << "the browser outlived kavrin";
}

// The browser's ordinary roads: an address without a scheme gets the one an address bar would
// give it (http for a local host), a page titled in Hebrew or Arabic is known as the run's page
// in its window, whose title wraps it in bidirectional marks, also right after a click loaded
// it, a rich text field that keeps typed spaces as U+00A0 holds what was typed, and the screen
// reading of the window as the run opened it (not filling the screen) reads a grey column.
TEST_F(BrowserOnScreen, AddressesWithoutSchemeRightToLeftTitlesAndRichTextLand) {
  const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";
  const std::string arabic =
      "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
  auto word_page = [](const std::string& title, const std::string& word, const std::string& to) {
    return "<!doctype html><meta charset=utf-8><title>" + title +
           "</title><body style='font: 48px sans-serif; margin: 60px'><p>Heron</p><p><a href='" +
           to + "' style='color: #000; text-decoration: none'>" + word + "</a></p>";
  };
  LocalHttpServer page([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/he") {
      res.set_content(word_page(hebrew, "Pelican", "/ar?from=he"), "text/html; charset=utf-8");
    } else if (req.path == "/ar") {
      res.set_content(word_page(arabic, "Quokka", "/he?from=ar"), "text/html; charset=utf-8");
    } else if (req.path == "/columns") {
      // Columns as sites lay out cards and side bars: dark, grey text, light grey.
      std::string column[3];
      const char* words[] = {"harbour", "lantern", "orchard", "granite",  "meadow",
                             "velvet",  "compass", "thimble", "saffron",  "pebble",
                             "quarry",  "juniper", "walnut",  "tapestry", "bramble"};
      for (size_t i = 0; i < std::size(words); ++i)
        column[i % 3] += "<p>Near the <span onclick=\"hits.push('" + std::string(words[i]) +
                         "')\">" + words[i] + "</span> stood a bench.</p>";
      res.set_content(
          "<!doctype html><title>Columns</title><body style='font: 16px sans-serif; margin: 0'>"
          "<script>window.hits = [];</script>"
          "<div style='display: grid; grid-template-columns: 1fr 1fr 1fr'>"
          "<div style='background: #1e2a38; color: #e8e8e8; padding: 20px'>" +
              column[0] + "</div><div style='color: #666; padding: 20px'>" + column[1] +
              "</div><div style='background: #f3f4f6; color: #444; padding: 20px'>" + column[2] +
              "</div></div>",
          "text/html");
    } else if (req.path == "/edit") {
      res.set_content(
          "<!doctype html><title>Edit</title><div id=ed contenteditable "
          "style='font: 24px sans-serif; min-height: 40px'></div>",
          "text/html");
    } else {
      res.set_content("<!doctype html><title>Start</title>", "text/html");
    }
  });
  const std::string port = std::to_string(page.port());
  const std::string local = "http://localhost:" + port;
  auto texts = run_steps(
      {{"a0", {{"action", "cdp_navigate"}, {"url", "127.0.0.1:" + port + "/start"}}},
       {"a1", {{"action", "navigate"}, {"url", "localhost:" + port + "/he"}}},
       // The click gives the page the keyboard, which find wants; the link loads the Arabic page.
       {"h1", {{"action", "click_text"}, {"text", "Heron"}}},
       {"a2", {{"action", "find_and_click"}, {"text", "Pelican"}}},
       {"a3", {{"action", "navigate"}, {"url", "localhost:" + port + "/ar?again"}}},
       {"h3", {{"action", "click_text"}, {"text", "Heron"}}},
       {"a4", {{"action", "find_and_click"}, {"text", "Quokka"}}},
       // Right after the click that loads the Hebrew page.
       {"a5", {{"action", "navigate"}, {"url", "127.0.0.1:" + port + "/start?after"}}},
       {"a6", {{"action", "cdp_navigate"}, {"url", "localhost:" + port + "/edit"}}},
       {"a7", {{"action", "cdp_type"}, {"selector", "#ed"}, {"text", "Hi  there "}}},
       {"a8", {{"action", "cdp_evaluate"}, {"js", "ed.innerText.replace(/\\u00a0/g, '_')"}}},
       // The window as the run opened it, beside the dark desktop: the grey column reads too.
       {"a9", {{"action", "cdp_navigate"}, {"url", "localhost:" + port + "/columns"}}},
       {"a10", {{"action", "click_text"}, {"text", "tapestry"}}},
       {"a11", {{"action", "click_text"}, {"text", "lantern"}}},
       {"a12", {{"action", "cdp_evaluate"}, {"js", "hits.join(',')"}}}});
  ASSERT_EQ(texts.size(), 15u) << out_ << err_;
  EXPECT_EQ(texts[0], "Navigated to http://127.0.0.1:" + port + "/start — title: \"Start\"");
  EXPECT_THAT(texts[1], StartsWith("Navigated to " + local + "/he — title: \"" + hebrew +
                                   "\"\n\n--- OCR Text ---\n"));
  EXPECT_THAT(texts[2], StartsWith("Clicked \"Heron\""));
  EXPECT_THAT(texts[3], StartsWith("Found and clicked \"Pelican"));
  EXPECT_THAT(texts[4], StartsWith("Navigated to " + local + "/ar?again — title: \"" + arabic +
                                   "\"\n\n--- OCR Text ---\n"));
  EXPECT_THAT(texts[5], StartsWith("Clicked \"Heron\""));
  EXPECT_THAT(texts[6], StartsWith("Found and clicked \"Quokka"));
  EXPECT_THAT(texts[7], StartsWith("Navigated to http://127.0.0.1:" + port +
                                   "/start?after — title: \"Start\"\n\n--- OCR Text ---\n"));
  EXPECT_EQ(texts[8], "Navigated to " + local + "/edit — title: \"Edit\"");
  EXPECT_EQ(texts[9], "Typed \"Hi  there \" into \"#ed\"");
  // The editor did keep spaces as U+00A0.
  EXPECT_THAT(texts[10], HasSubstr("_"));
  EXPECT_THAT(texts[12], StartsWith("Clicked \"tapestry\""));
  EXPECT_THAT(texts[13], StartsWith("Clicked \"lantern\""));
  EXPECT_EQ(texts[14], "\"tapestry,lantern\"");
  // Each click loaded the page its link names, and nothing else was asked for.
  std::vector<std::string> paths;
  for (const auto& r : page.requests())
    if (r.path != "/favicon.ico") paths.push_back(r.path);
  EXPECT_THAT(paths, ::testing::ElementsAre("/start", "/he", "/ar?from=he", "/ar?again",
                                            "/he?from=ar", "/start?after", "/edit", "/columns"));
}

// The key actions type only into a browser: with another window in front (a terminal would
// run the "URL" typed and entered into it) they press no key and say what is in front; with the
// browser in front again they act. A script that waits in print() when its command times out is
// stopped without the stop falling on the next script.
TEST_F(BrowserOnScreen, KeysGoOnlyToABrowserInFront) {
  LocalHttpServer page([](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<!doctype html><title>" + req.path.substr(1) + "</title>", "text/html");
  });
  TempDir scratch;
  const auto record = scratch / "events.txt";
  std::unique_ptr<XClient> recorder;
  // Once the browser's page is there, another window takes the front before the next call.
  int requests = 0;  // the responder runs under the server's lock, one request at a time
  server_.set_responder([&](const RecordedRequest&) -> std::optional<FakeReply> {
    if (++requests == 2) {
      recorder =
          std::make_unique<XClient>(x_, "x_recorder", std::vector<std::string>{record.string()});
      eventually([&] { return read_file(record) == "ready\n"; }, std::chrono::seconds(60));
    }
    return std::nullopt;
  });
  const std::string url = page.origin() + "/Later";
  auto texts = run_steps(
      {{"k0", {{"action", "cdp_navigate"}, {"url", page.origin() + "/Start"}}},
       {"k1", {{"action", "navigate"}, {"url", "echo PWNED > " + (scratch / "pwned").string()}}},
       {"k2", {{"action", "new_tab"}}},
       {"k3", {{"action", "go_back"}}},
       {"k4", {{"action", "find_and_click"}, {"text", "Start"}}},
       {"k5", {{"title", "Start"}, {"action", "focus"}}},
       {"k6", {{"action", "navigate"}, {"url", url}}},
       {"k7", {{"action", "cdp_evaluate"}, {"js", "location.href"}}},
       {"k8", {{"action", "cdp_evaluate"}, {"js", "print(); 8"}}},
       {"k9", {{"action", "cdp_evaluate"}, {"js", "9"}}}});
  ASSERT_EQ(texts.size(), 10u) << out_ << err_;
  ASSERT_EQ(read_file(record), "ready\n") << "the other window did not take the front in time";
  EXPECT_EQ(texts[0], "Navigated to " + page.origin() + "/Start — title: \"Start\"");
  for (size_t i : {1, 2, 3, 4})
    EXPECT_EQ(texts[i],
              "The window in front is \"Kavrin Recorder\" (no class), not a browser; nothing was "
              "typed. Bring the browser to the front first (desktop_window_action with action "
              "\"focus\"), or use the DevTools actions, which need no window in front: "
              "cdp_navigate to load an address, cdp_click and cdp_type to click and type, "
              "cdp_read_page to read the page.")
        << i;
  EXPECT_EQ(texts[5], "Focused 'Start'");
  EXPECT_THAT(texts[6],
              StartsWith("Navigated to " + url + " — title: \"Later\"\n\n--- OCR Text ---\n"));
  EXPECT_EQ(texts[7], "\"" + url + "\"");
  EXPECT_THAT(texts[8], HasSubstr("CDP command timed out: Runtime.evaluate"));
  EXPECT_EQ(texts[9], "9");
  // Not one key reached the other window.
  EXPECT_EQ(read_file(record), "ready\n");
  EXPECT_FALSE(std::filesystem::exists(scratch / "pwned"));
}

// A page that takes Ctrl+L and Ctrl+F itself (as web terminals and editors do) and reports
// every other key, and each Enter's line, to its server; its field holds the user's draft.
const char* const kCatcherPage = R"html(<!doctype html><title>Catcher</title>
<body style='font: 48px sans-serif; margin: 60px'><p>Pelican</p>
<input id=draft value="my draft" autofocus style="font: 24px sans-serif">
<script>
var d = document.getElementById('draft');
document.addEventListener('click', function() { d.focus(); });
document.addEventListener('keydown', function(e) {
  if (e.ctrlKey && (e.key === 'l' || e.key === 'f')) {
    e.preventDefault();
    fetch('/took?k=' + e.key);
    return;
  }
  if (['Control', 'Shift', 'Alt'].indexOf(e.key) >= 0) return;
  fetch('/key?k=' + encodeURIComponent(e.key));
  if (e.key === 'Enter') fetch('/line?l=' + encodeURIComponent(d.value));
}, true);
</script>)html";

std::vector<std::string> paths_starting(const LocalHttpServer& server, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& r : server.requests())
    if (r.path.starts_with(prefix)) out.push_back(r.path);
  return out;
}

// No key of navigate reaches a page: in the run's browser, the tabbed window in front showing
// the run's page, it loads the URL over DevTools while the page holds the keyboard; a browser's
// app window in front (no address bar) is refused. find_and_click types nothing when the page
// takes Ctrl+F, and the page's draft stays as it was.
TEST_F(BrowserOnScreen, NoKeyOfNavigateReachesAPageAndFindTypesOnlyIntoItsFindBar) {
  LocalHttpServer page([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/after" || req.path == "/elsewhere") {
      res.set_content("<!doctype html><title>After</title>", "text/html");
      return;
    }
    res.set_content(kCatcherPage, "text/html");
  });
  TempDir app_profile;
  std::unique_ptr<platform::ChildProcess> app;
  int requests = 0;
  server_.set_responder([&](const RecordedRequest&) -> std::optional<FakeReply> {
    // Before the sixth call: a browser's app window with the same page comes to the front.
    if (++requests == 6) {
      platform::ProcessSpec spec;
      spec.argv = {"chromium", "--no-sandbox", "--no-first-run",
                   "--user-data-dir=" + app_profile.path().string(),
                   "--app=" + page.origin() + "/app"};
      spec.env = {{"DISPLAY", x_.display()}};
      auto started = platform::ChildProcess::spawn(
          spec, [](std::string_view) {}, [](std::string_view) {});
      if (started.ok()) app = std::move(*started);
      eventually(
          [&] {
            return x_.run_tool({"xdotool", "getactivewindow", "getwindowname"}) == "Catcher\n";
          },
          std::chrono::seconds(60));
    }
    return std::nullopt;
  });
  const std::string advice =
      ". Bring the browser to the front first (desktop_window_action with action \"focus\"), or "
      "use the DevTools actions, which need no window in front: cdp_navigate to load an address, "
      "cdp_click and cdp_type to click and type, cdp_read_page to read the page.";
  auto texts = run_steps(
      {{"n0", {{"action", "cdp_navigate"}, {"url", page.origin() + "/catch"}}},
       // The click gives the page, and its draft, the keyboard.
       {"n1", {{"action", "click_text"}, {"text", "Pelican"}}},
       {"n2", {{"action", "find_and_click"}, {"text", "Pelican"}}},
       {"n3", {{"action", "cdp_evaluate"}, {"js", "d.value + '|' + document.hasFocus()"}}},
       {"n4", {{"action", "navigate"}, {"url", page.origin() + "/after"}}},
       {"n5", {{"action", "navigate"}, {"url", page.origin() + "/elsewhere"}}},
       {"n6", {{"action", "find_and_click"}, {"text", "Pelican"}}}});
  ASSERT_EQ(texts.size(), 7u) << out_ << err_;
  ASSERT_TRUE(app) << "the app window did not start";
  EXPECT_THAT(texts[1], StartsWith("Clicked \"Pelican\""));
  EXPECT_EQ(texts[2],
            "The page in \"Catcher - Chromium\" (Chromium) kept the keyboard after Ctrl+F (it "
            "takes that key itself), so no find bar took it; nothing was typed. Use "
            "cdp_read_page to read its text and cdp_click to click an element, which need no "
            "keyboard.");
  EXPECT_EQ(texts[3], "\"my draft|true\"");
  EXPECT_THAT(texts[4],
              StartsWith("Navigated to " + page.origin() + "/after — title: \"After\"\n\n"));
  for (size_t i : {5, 6})
    EXPECT_EQ(texts[i],
              "The window in front is \"Catcher\" (Chromium), a browser's app or pop-up window, "
              "which has no address bar; nothing was typed" +
                  advice)
        << i;
  // Neither page got a key but the Ctrl+F its own find took, nor a line.
  EXPECT_THAT(paths_starting(page, "/key"), ::testing::IsEmpty());
  EXPECT_THAT(paths_starting(page, "/line"), ::testing::IsEmpty());
  EXPECT_THAT(paths_starting(page, "/took"), ::testing::ElementsAre("/took?k=f"));
  EXPECT_THAT(paths_starting(page, "/after"), ::testing::SizeIs(1));
}

// What the recorder heard after it was ready, less key releases: Ctrl+F's keys are let go after
// the find bar took them, and on a loaded machine the recorder may already be in front by then.
// A release types nothing, and holding a key down instead would be worse.
std::vector<std::string> keys_pressed_at(const std::filesystem::path& record) {
  std::vector<std::string> out;
  std::istringstream lines(read_file(record));
  std::string line;
  bool ready = false;
  while (std::getline(lines, line)) {
    if (!ready) {
      ready = line == "ready";
      continue;
    }
    if (!line.starts_with("key_up ")) out.push_back(line);
  }
  return out;
}

// A window that comes to the front once find_and_click has opened the find bar gets no key:
// the page's blur waits (a synchronous request) until our recorder holds the focus.
TEST_F(BrowserOnScreen, AWindowThatComesToTheFrontGetsNoKeyOfFind) {
  TempDir scratch;
  const auto record = scratch / "events.txt";
  std::unique_ptr<XClient> recorder;
  LocalHttpServer page([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/blurred") {
      if (!recorder) {
        recorder =
            std::make_unique<XClient>(x_, "x_recorder", std::vector<std::string>{record.string()});
        eventually([&] { return read_file(record).starts_with("ready\n"); },
                   std::chrono::seconds(60));
      }
      res.set_content("ok", "text/plain");
      return;
    }
    res.set_content(
        "<!doctype html><title>Blur</title><body style='font: 48px sans-serif; margin: 60px'>"
        "<p>Quokka</p><script>window.onblur = function() { var x = new XMLHttpRequest(); "
        "x.open('GET', '/blurred', false); x.send(); };</script>",
        "text/html");
  });
  auto texts = run_steps({{"b0", {{"action", "cdp_navigate"}, {"url", page.origin() + "/blur"}}},
                          {"b1", {{"action", "click_text"}, {"text", "Quokka"}}},
                          {"b2", {{"action", "find_and_click"}, {"text", std::string(40, 'q')}}}});
  ASSERT_EQ(texts.size(), 3u) << out_ << err_;
  ASSERT_TRUE(read_file(record).starts_with("ready\n")) << "the recorder did not take the front";
  EXPECT_THAT(keys_pressed_at(record), ::testing::IsEmpty()) << "a key reached the recorder";
  EXPECT_EQ(texts[2],
            "Stopped: \"Kavrin Recorder\" (no class) came to the front in place of \"Blur - "
            "Chromium\" (Chromium). Nothing was typed; no more keys were pressed, and no Enter.");
}

// A page with a field that holds the keyboard once the page is clicked, which reports every key
// it gets, and each Enter's line, under its own path ("/key/rec?k=a"); `script` and `body` make
// it act.
std::string recording_page(const std::string& title, const std::string& script = "",
                           const std::string& body = "") {
  return "<!doctype html><title>" + title +
         "</title><body style='font: 48px sans-serif; margin: 60px'><p>Pelican</p>"
         "<input id=draft value='my draft' style='font: 24px sans-serif'>" +
         body +
         "<script>var d = document.getElementById('draft');"
         "document.addEventListener('click', function() { d.focus(); });"
         "document.addEventListener('keydown', function(e) {"
         "  if (['Control', 'Shift', 'Alt'].indexOf(e.key) >= 0) return;"
         "  fetch('/key' + location.pathname + '?k=' + encodeURIComponent(e.key));"
         "  if (e.key === 'Enter')"
         "    fetch('/line' + location.pathname + '?l=' + encodeURIComponent(d.value));"
         "}, true);" +
         script + "</script>";
}

// find_and_click types only into the find bar of the run's page: a page that opens a tab on
// Ctrl+F gets no key there and no line (a text of two lines is refused before any key, and one
// line stops at the new tab), and a page that loads another page once the find scrolls to a
// match gets no key in that page; each result says what happened.
TEST_F(BrowserOnScreen, FindTypesOnlyIntoTheFindBarOfTheRunsPage) {
  LocalHttpServer page([](const httplib::Request& req, httplib::Response& res) {
    std::string html;
    if (req.path == "/tab")
      html = recording_page("Tab",
                            "var opened; document.addEventListener('keydown', function(e) {"
                            "  if (e.ctrlKey && e.key === 'f') opened = window.open('/rec');"
                            "});");
    else if (req.path == "/nav")
      html = recording_page("Nav",
                            "addEventListener('scroll', function() { location.href = '/rec'; });",
                            "<div style='height: 3000px'></div><p>zebra</p>");
    else
      html = recording_page("Rec", "d.focus();");
    res.set_content(html, "text/html");
  });
  const std::string zebras = "zebrazebrazebrazebrazebrazebrazebrazebraz";
  auto texts = run_steps({{"t0", {{"action", "cdp_navigate"}, {"url", page.origin() + "/tab"}}},
                          {"t1", {{"action", "click_text"}, {"text", "Pelican"}}},
                          {"t2", {{"action", "find_and_click"}, {"text", "zzqq\nsecret"}}},
                          {"t3", {{"action", "find_and_click"}, {"text", "zzqqsecret"}}},
                          {"t4", {{"action", "cdp_evaluate"}, {"js", "opened.close(); 'closed'"}}},
                          {"t5", {{"action", "cdp_navigate"}, {"url", page.origin() + "/nav"}}},
                          {"t6", {{"action", "click_text"}, {"text", "Pelican"}}},
                          {"t7", {{"action", "find_and_click"}, {"text", zebras}}}});
  ASSERT_EQ(texts.size(), 8u) << out_ << err_;
  EXPECT_THAT(texts[1], StartsWith("Clicked \"Pelican\""));
  EXPECT_EQ(texts[2],
            "Refused: the text \"zzqq\\nsecret\" holds a line break or another control "
            "character, which a find bar does not take (a line break would go as Enter to "
            "whatever holds the keyboard); nothing was typed. Give the words of one line.");
  EXPECT_THAT(texts[3], StartsWith("Stopped: a new tab or window opened"));
  EXPECT_THAT(texts[3], HasSubstr(". Nothing was typed; no more keys were pressed, and no Enter."));
  EXPECT_EQ(texts[4], "\"closed\"");
  EXPECT_THAT(texts[6], StartsWith("Clicked \"Pelican\""));
  EXPECT_THAT(texts[7],
              StartsWith("Stopped: the page this run drives began to load another document. "));
  EXPECT_THAT(texts[7], HasSubstr(" of 41 characters were typed, each just after a look saw "
                                  "the find bar of \"Nav - Chromium\" (Chromium) hold the "
                                  "keyboard"));
  // Only the run's own pages heard Ctrl+F; no other page got a key, nor a line.
  EXPECT_THAT(paths_starting(page, "/key/rec"), ::testing::IsEmpty());
  EXPECT_THAT(paths_starting(page, "/line"), ::testing::IsEmpty());
  EXPECT_THAT(paths_starting(page, "/key/tab"), ::testing::ElementsAre("/key/tab?k=f"));
  EXPECT_THAT(paths_starting(page, "/key/nav"), ::testing::ElementsAre("/key/nav?k=f"));
}

// A page as tall as several screens, titled `title`: "Harbor" at its top reports its clicks,
// "Pelican" is far below; `script` makes it act.
std::string long_page(const std::string& title, const std::string& script = "") {
  return "<!doctype html><title>" + title +
         "</title><body style='font: 48px sans-serif; margin: 60px'>"
         "<script>window.hits = [];</script>"
         "<p><span onclick=\"hits.push('Harbor')\">Harbor</span></p>"
         "<div style='height: 5000px'></div><p>Pelican</p><script>" +
         script + "</script>";
}

// Right after cdp_navigate opens the browser, its address bar holds the keyboard: the first
// find_and_click still finds and clicks the word, in the window as launched and maximised. A
// page whose title changes every 10 ms is known as the run's page in its window, by navigate and
// find_and_click alike. An empty or blank text is refused before any key or click, and a scroll
// that moves nothing says so.
TEST_F(BrowserOnScreen, TheFirstFindAfterTheBrowserOpensClicksTheWord) {
  LocalHttpServer page([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/tick")
      res.set_content(long_page("Tick",
                                "var n = 0; setInterval(function() { "
                                "document.title = 'Tick ' + (++n); }, 10);"),
                      "text/html");
    else
      res.set_content(long_page("Long"), "text/html");
  });
  const std::string blank =
      "Refused: the text is empty or only spaces, which every word on screen contains; nothing "
      "was typed or clicked. Give the word to click as it shows on the screen (read_page lists "
      "the words).";
  for (bool maximised : {false, true}) {
    SCOPED_TRACE(maximised ? "maximised" : "as launched");
    std::vector<std::pair<std::string, Json>> calls = {
        {"f0", {{"action", "cdp_navigate"}, {"url", page.origin() + "/long"}}}};
    if (maximised) calls.push_back({"f1", {{"title", "Long"}, {"action", "maximize"}}});
    calls.insert(calls.end(),
                 {{"f2", {{"action", "find_and_click"}, {"text", "Harbor"}}},
                  {"f3", {{"action", "find_and_click"}, {"text", ""}}},
                  {"f4", {{"action", "click_text"}, {"text", " \u3000"}}},
                  {"f5", {{"action", "cdp_evaluate"}, {"js", "hits.join(',')"}}},
                  {"f6", {{"action", "navigate"}, {"url", page.origin() + "/tick"}}},
                  {"f7", {{"action", "find_and_click"}, {"text", "Harbor"}}},
                  {"f8", {{"action", "cdp_evaluate"}, {"js", "hits.join(',')"}}},
                  // At the top already: the key moves nothing, and that is what is said.
                  {"f9", {{"action", "scroll_up"}}}});
    auto texts = run_steps(calls);
    ASSERT_EQ(texts.size(), calls.size()) << out_ << err_;
    const size_t at = maximised ? 2 : 1;
    if (maximised) EXPECT_EQ(texts[1], "Maximized 'Long'");
    EXPECT_THAT(texts[at], StartsWith("Found and clicked \"Harbor"));
    EXPECT_EQ(texts[at + 1], blank);
    EXPECT_EQ(texts[at + 2], blank);
    EXPECT_EQ(texts[at + 3], "\"Harbor\"");
    EXPECT_THAT(texts[at + 4],
                StartsWith("Navigated to " + page.origin() + "/tick — title: \"Tick"));
    EXPECT_THAT(texts[at + 5], StartsWith("Found and clicked \"Harbor"));
    EXPECT_EQ(texts[at + 6], "\"Harbor\"");
    EXPECT_THAT(texts[at + 7], StartsWith("Pressed PageUp in \"Tick"));
    EXPECT_THAT(texts[at + 7],
                ::testing::EndsWith(" (Chromium), but the page did not move (it stays at y=0): it "
                                    "may be at its top already, or a field that uses the key "
                                    "holds the keyboard."));
    TearDown();
  }
}

// A scroll right after the browser opens moves the page, and each scroll says where the page
// went, or that it did not move. While the run drives a browser it started, a copy of xterm
// named chromium that calls its window a browser's, titled as the run's page, gets no key.
TEST_F(BrowserOnScreen, AScrollSaysWhetherThePageMoved) {
  if (!std::filesystem::exists("/usr/bin/xterm")) GTEST_SKIP() << "xterm is not installed";
  LocalHttpServer page([](const httplib::Request&, httplib::Response& res) {
    res.set_content(long_page("Long"), "text/html");
  });
  TempDir scratch;
  const auto copy = scratch / "chromium";
  std::filesystem::copy_file("/usr/bin/xterm", copy);
  std::unique_ptr<platform::ChildProcess> term;
  bool term_front = false;
  int requests = 0;
  server_.set_responder([&](const RecordedRequest&) -> std::optional<FakeReply> {
    if (++requests == 5) {
      // The browser's window bears the same title: the terminal's is another window.
      const std::string browser_window = x_.run_tool({"xdotool", "getactivewindow"});
      platform::ProcessSpec spec;
      spec.argv = {copy.string(),
                   "-T",
                   "Long - Chromium",
                   "-e",
                   "sh",
                   "-c",
                   "stty raw -echo; exec cat > '" + (scratch / "term").string() + "'"};
      spec.env = {{"DISPLAY", x_.display()}};
      auto started = platform::ChildProcess::spawn(
          spec, [](std::string_view) {}, [](std::string_view) {});
      if (started.ok()) term = std::move(*started);
      term_front = eventually(
          [&] {
            std::string id = x_.run_tool({"xdotool", "getactivewindow"});
            if (id == browser_window ||
                x_.run_tool({"xdotool", "getactivewindow", "getwindowname"}) != "Long - Chromium\n")
              return false;
            id.erase(id.find_last_not_of('\n') + 1);
            x_.run_tool({"xdotool", "set_window", "--classname", "chromium", "--class", "Chromium",
                         "--role", "browser", id});
            return x_.run_tool({"xprop", "-id", id, "WM_WINDOW_ROLE"}).find("browser") !=
                   std::string::npos;
          },
          std::chrono::seconds(60));
    }
    return std::nullopt;
  });
  auto texts = run_steps({{"s0", {{"action", "cdp_navigate"}, {"url", page.origin() + "/long"}}},
                          {"s1", {{"action", "scroll_down"}}},
                          {"s2", {{"action", "cdp_evaluate"}, {"js", "scrollY > 0"}}},
                          {"s3", {{"action", "scroll_up"}}},
                          {"s4", {{"action", "new_tab"}}},
                          {"s5", {{"action", "refresh"}}}});
  ASSERT_EQ(texts.size(), 6u) << out_ << err_;
  EXPECT_THAT(texts[1], StartsWith("Scrolled down (PageDown): the page moved from y=0 to y="));
  EXPECT_EQ(texts[2], "true");
  EXPECT_THAT(texts[3], StartsWith("Scrolled up (PageUp): the page moved from y="));
  EXPECT_THAT(texts[3], ::testing::EndsWith(" to y=0"));
  ASSERT_TRUE(term_front) << "the terminal did not come to the front";
  for (size_t i : {4, 5})
    EXPECT_EQ(texts[i],
              "The window in front is \"Long - Chromium\" (Chromium), not a window of the "
              "browser this run started; nothing was typed. Bring the browser to the front first "
              "(desktop_window_action with action \"focus\"), or use the DevTools actions, which "
              "need no window in front: cdp_navigate to load an address, cdp_click and cdp_type "
              "to click and type, cdp_read_page to read the page.")
        << i;
  EXPECT_EQ(read_file(scratch / "term"), "") << "the terminal got keys";
}

// A page that opens a dialog while find types (a match in a part hidden until found opens it)
// stops the typing at once, and the result says the dialog as the DevTools actions do; the
// dialog can then be answered.
TEST_F(BrowserOnScreen, ADialogThatOpensWhileFindTypesIsSaid) {
  LocalHttpServer page([](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>Dlg</title><body style='font: 48px sans-serif; margin: 60px'>"
        "<p>Pelican</p><div id=z hidden=until-found>zebra crossing</div><script>"
        "z.addEventListener('beforematch', function() { alert('Zebra ahead'); });</script>",
        "text/html");
  });
  auto texts = run_steps({{"d0", {{"action", "cdp_navigate"}, {"url", page.origin() + "/dlg"}}},
                          {"d1", {{"action", "find_and_click"}, {"text", "zebra crossing"}}},
                          {"d2", {{"action", "cdp_type"}, {"text", "\n"}}},
                          {"d3", {{"action", "cdp_evaluate"}, {"js", "1 + 1"}}}});
  ASSERT_EQ(texts.size(), 4u) << out_ << err_;
  EXPECT_THAT(texts[1], StartsWith("Stopped: the page opened a JavaScript alert dialog. "));
  EXPECT_THAT(texts[1], HasSubstr(" of 14 characters were typed"));
  EXPECT_THAT(texts[1], ::testing::EndsWith(
                            "The page shows a JavaScript alert dialog: \"Zebra ahead\". The page "
                            "does nothing else until it is answered: cdp_type with text \"\\n\" "
                            "accepts it (OK), cdp_type with text \"\\u001b\" (Escape) dismisses "
                            "it (Cancel); no selector is needed."));
  EXPECT_EQ(texts[2], "Accepted the JavaScript alert dialog \"Zebra ahead\"");
  EXPECT_EQ(texts[3], "2");
}

// The process Kavrin started for the run's browser.
int browser_process(const std::filesystem::path& profile) {
  for (int pid : processes_with(profile.string()))
    if (read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--type=") == std::string::npos)
      return pid;
  return 0;
}

// find_and_click and the browser's key actions act only in a window seen to be the run's: a
// second window of the run's browser, titled as the run's page, and a terminal that calls itself
// a browser window of the run's browser (its window role and its pid written on it) get no key.
TEST_F(BrowserOnScreen, AnotherWindowTitledAsTheRunsPageGetsNoKey) {
  if (!std::filesystem::exists("/usr/bin/xterm")) GTEST_SKIP() << "xterm is not installed";
  LocalHttpServer page([](const httplib::Request& req, httplib::Response& res) {
    // The second window's page takes Ctrl+F itself, as a web terminal does.
    res.set_content(req.path == "/other"
                        ? recording_page("Same",
                                         "document.addEventListener('keydown', function(e) {"
                                         "  if (e.ctrlKey && e.key === 'f') e.preventDefault();"
                                         "});")
                        : recording_page("Same"),
                    "text/html");
  });
  TempDir scratch;
  std::vector<std::unique_ptr<platform::ChildProcess>> started;
  auto spawn = [&](std::vector<std::string> argv) {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.env = {{"DISPLAY", x_.display()}};
    auto child = platform::ChildProcess::spawn(
        spec, [](std::string_view) {}, [](std::string_view) {});
    if (child.ok()) started.push_back(std::move(*child));
  };
  auto front_id = [&] { return x_.run_tool({"xdotool", "getactivewindow"}); };
  std::string first_window, second;
  bool second_window = false, term_window = false;
  int requests = 0;
  server_.set_responder([&](const RecordedRequest&) -> std::optional<FakeReply> {
    ++requests;
    if (requests == 3) {
      // A second window of the run's browser, in front, showing a page of the same title.
      first_window = front_id();
      spawn({"chromium", "--no-sandbox", "--user-data-dir=" + profile().string(), "--new-window",
             page.origin() + "/other"});
      second_window = eventually(
          [&] {
            return front_id() != first_window &&
                   x_.run_tool({"xdotool", "getactivewindow", "getwindowname"}) ==
                       "Same - Chromium\n" &&
                   paths_starting(page, "/other").size() == 1;
          },
          std::chrono::seconds(60));
    }
    if (requests == 4) {
      // A terminal titled as the run's page, writing the browser's window role and pid on its
      // window.
      spawn({"xterm", "-T", "Same - Chromium", "-e", "sh", "-c",
             "stty raw -echo; exec cat > '" + (scratch / "term").string() + "'"});
      second = front_id();
      term_window = eventually(
          [&] {
            std::string id = front_id();
            if (id == first_window || id == second ||
                x_.run_tool({"xdotool", "getactivewindow", "getwindowname"}) != "Same - Chromium\n")
              return false;
            id.erase(id.find_last_not_of('\n') + 1);
            x_.run_tool({"xprop", "-id", id, "-f", "WM_WINDOW_ROLE", "8s", "-set", "WM_WINDOW_ROLE",
                         "browser"});
            x_.run_tool({"xprop", "-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                         std::to_string(browser_process(profile()))});
            return true;
          },
          std::chrono::seconds(60));
    }
    return std::nullopt;
  });
  auto texts = run_steps({{"w0", {{"action", "cdp_navigate"}, {"url", page.origin() + "/run"}}},
                          {"w1", {{"action", "click_text"}, {"text", "Pelican"}}},
                          {"w2", {{"action", "find_and_click"}, {"text", "Pelican"}}},
                          {"w3", {{"action", "find_and_click"}, {"text", "pelican"}}},
                          {"w4", {{"action", "new_tab"}}},
                          {"w5", {{"action", "refresh"}}},
                          {"w6", {{"action", "scroll_down"}}}});
  ASSERT_EQ(texts.size(), 7u) << out_ << err_;
  ASSERT_TRUE(second_window) << "the second window did not come to the front";
  ASSERT_TRUE(term_window) << "the terminal did not come to the front";
  EXPECT_THAT(texts[1], StartsWith("Clicked \"Pelican\""));
  EXPECT_EQ(texts[2],
            "The page this run drives does not hold the keyboard in \"Same - Chromium\" "
            "(Chromium) (another window of the browser is in front, or the browser's own bar "
            "holds the keyboard); nothing was typed. Click into the page first (click_text), or "
            "use cdp_read_page and cdp_click, which need no keyboard.");
  for (size_t i : {3, 4, 5, 6})
    EXPECT_EQ(texts[i],
              "The window in front is \"Same - Chromium\" (XTerm), not a browser; nothing was "
              "typed. Bring the browser to the front first (desktop_window_action with action "
              "\"focus\"), or use the DevTools actions, which need no window in front: "
              "cdp_navigate to load an address, cdp_click and cdp_type to click and type, "
              "cdp_read_page to read the page.")
        << i;
  EXPECT_THAT(paths_starting(page, "/key/other"), ::testing::IsEmpty());
  EXPECT_THAT(paths_starting(page, "/line"), ::testing::IsEmpty());
  EXPECT_EQ(read_file(scratch / "term"), "") << "the terminal got keys";
  for (auto& child : started) ::kill(child->pid(), SIGKILL);
}

// A stop ends find_and_click's typing: the signal comes as the find bar takes the keyboard
// (the page's blur asks for it), and not one character reaches the find bar after it. The page
// hears what the find bar searched for: a match of 1, 2, ... q's opens a hidden part of its own
// ("until-found"), which reports it.
TEST_F(BrowserOnScreen, AStopEndsFindsTyping) {
  std::string parts;
  for (int k = 1; k <= 30; ++k)
    parts += "<div hidden=until-found>a" + std::string(k, 'q') + "a</div>";
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::atomic<int> kavrin{0};
    std::atomic<bool> sent{false};
    LocalHttpServer page([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/blurred") {
        if (!sent.load()) sent = ::kill(kavrin.load(), sig) == 0;
        res.set_content("ok", "text/plain");
        return;
      }
      res.set_content(recording_page("Stop",
                                     "window.onblur = function() { var x = new XMLHttpRequest(); "
                                     "x.open('GET', '/blurred', false); x.send(); };"
                                     "document.querySelectorAll('div[hidden]').forEach("
                                     "function(e, i) { e.addEventListener('beforematch', "
                                     "function() { fetch('/found?k=' + (i + 1)); }); });",
                                     parts),
                      "text/html");
    });
    reply_call("s0", "desktop_browser",
               {{"action", "cdp_navigate"}, {"url", page.origin() + "/stop"}});
    reply_call("s1", "desktop_browser", {{"action", "click_text"}, {"text", "Pelican"}});
    reply_call("s2", "desktop_browser",
               {{"action", "find_and_click"}, {"text", std::string(200, 'q')}});
    auto live = start_run();
    kavrin = live->pid();
    live->close_stdin();
    EXPECT_EQ(live->wait(std::chrono::minutes(4)), 128 + sig) << live->err();
    EXPECT_TRUE(sent.load()) << "the page's blur did not come";
    EXPECT_THAT(paths_starting(page, "/found"), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace kavrin::test
