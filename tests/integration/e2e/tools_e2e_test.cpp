// Every registered tool, called once by the scripted model through the built binary on the
// stream-json road: what the tool answered must reach the model in its next request, and what
// it writes must be on disk. A tool gets a row here when it is registered.
#include <gmock/gmock.h>

#include <cctype>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "oneshot_fixture.h"
#include "support/headless_chromium.h"
#include "support/local_http_server.h"
#include "x_server.h"

namespace kavrin::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Resolves a path inside the npm-installed peer servers under the source tree's tests/peers.
std::filesystem::path peer(const std::string& rel) {
  return source_dir() / "tests/peers/node_modules/@modelcontextprotocol" / rel;
}
// MCP rows skip when this file is absent, so a checkout without the peers still passes.
bool peers_installed() {
  return std::filesystem::exists(peer("server-everything/dist/index.js"));
}

// True once no process holds `marker` (bounded: a killed group may take a moment to go).
bool none_left(const std::string& marker) {
  // Polls every 50 ms for up to 5 s, then checks one last time so the verdict reflects the moment
  // the wait ends.
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms))
    if (processes_with(marker).empty()) return true;
  return processes_with(marker).empty();
}

// server-everything over streamable HTTP on a free port of 127.0.0.1, its output kept.
class EverythingHttp {
 public:
  // The probed port is freed before node binds it, so another process can take it in between. Up
  // to three attempts are made, each with a newly probed port.
  bool start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      int port = free_port();
      if (port <= 0) continue;
      platform::ProcessSpec spec;
      spec.argv = {"node", peer("server-everything/dist/index.js").string(), "streamableHttp"};
      spec.env = {{"PORT", std::to_string(port)}};
      // The same callback takes both stdout and stderr, so the two streams are merged in out_.
      // notify_all wakes the wait below on each chunk.
      auto on_out = [this](std::string_view chunk) {
        std::lock_guard lk(mu_);
        out_.append(chunk);
        cv_.notify_all();
      };
      auto child = platform::ChildProcess::spawn(spec, on_out, on_out);
      if (!child.ok()) continue;
      child_ = std::move(*child);
      std::unique_lock lk(mu_);
      // The wait ends on either the success or the failure message. The second test tells them
      // apart. Example: output holding "Failed to start" ends the wait early, the test fails, and
      // the child is dropped before the next attempt.
      if (cv_.wait_for(lk, 30s,
                       [&] {
                         return out_.find("listening on port") != std::string::npos ||
                                out_.find("Failed to start") != std::string::npos;
                       }) &&
          out_.find("listening on port") != std::string::npos) {
        port_ = port;
        return true;
      }
      child_.reset();
    }
    return false;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  std::string output() {
    std::lock_guard lk(mu_);
    return out_;
  }
  // Ids of the sessions that were opened, and of those ended with DELETE.
  std::pair<std::set<std::string>, std::set<std::string>> sessions() {
    std::set<std::string> opened, ended;
    for (const auto& line : split_lines(output())) {
      collect(line, "Session initialized with ID: ", opened);
      collect(line, "Received session termination request for session ", ended);
    }
    return {opened, ended};
  }

 private:
  // node listens on port 0 so the system picks a free port, prints it and closes. A failed run, or
  // output that atoi cannot read, yields 0, which start skips.
  static int free_port() {
    auto r = platform::run_capture(
        {{"node", "-e",
          "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log("
          "s.address().port);s.close()})"}},
        10s);
    return r.ok() ? std::atoi(r->out.c_str()) : 0;
  }
  static void collect(const std::string& line, const std::string& prefix,
                      std::set<std::string>& into) {
    auto at = line.find(prefix);
    // The id is everything after the prefix, up to the end of the line.
    if (at != std::string::npos) into.insert(line.substr(at + prefix.size()));
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  int port_ = 0;
  std::unique_ptr<platform::ChildProcess> child_;
};

struct Call {
  std::string name;
  // Defaults to an empty object, so a call written as only a name, such as {"undo_last_edit"},
  // still sends {} as its arguments.
  base::Json args = base::Json::object();
};

class E2eRun;

// One registered tool. The run makes `calls` in order, one per model turn; the last one is the
// tool under test.
struct ToolRow {
  std::string label;  // the test's name; the tool's name when it is the only row of it
  std::vector<Call> calls;
  // Pieces of the last call's tool message, as the model receives it.
  std::vector<std::string> expect;
  // Expected outcome: exit status 0 or 1, and the "success" field of the tool's answer when it has
  // one.
  bool success = true;
  std::function<void(E2eRun&)> setup;         // files, servers, extra options
  std::function<void(E2eRun&)> check;         // disk, processes
  std::vector<std::string> subagent_replies;  // answers to a sub-agent's requests
};

// A one-shot run with the helpers the rows use.
class E2eRun : public OneshotTest {
 public:
  using OneshotTest::work;
  // Writes a `--mcp-config` file with these servers and passes it.
  void use_mcp_servers(const base::Json& servers) {
    auto file = home_.root().write("mcp.json", base::Json{{"mcpServers", servers}}.dump());
    // Appended to the arguments that every run of this test passes.
    global_args.insert(global_args.end(), {"--mcp-config", file.string()});
  }
  // A stdio entry for server-everything; `marker` ends its argv so that its processes can be
  // found.
  base::Json everything_stdio() const {
    // The marker argument has no meaning to the server. It only makes the server's command line
    // searchable afterwards.
    return {{"command", "node"},
            {"args", {peer("server-everything/dist/index.js").string(), "stdio", marker()}}};
  }
  // Unique per test because it is derived from the test's own temporary home directory name.
  std::string marker() const { return "kavrin-e2e-" + home_.root().path().filename().string(); }

  std::string read(const std::string& rel) const { return test::read_file(work() / rel); }
  void write(const std::string& rel, const std::string& text) const {
    auto path = work() / rel;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode writes text byte for byte. Parent directories are created first, so rows can
    // write paths like "sub/b.txt".
    std::ofstream(path, std::ios::binary) << text;
  }

  // The run with a generous limit: node servers start slowly on a busy machine.
  KavrinResult run_to_end(const std::vector<std::string>& args) const {
    KavrinResult r;
    auto live = start(args, extra_env);
    // A binary that did not start yields a default result, and the row's status check then reports
    // it.
    if (!live->started()) return r;
    // Closing stdin means the run has no further input to wait for.
    live->close_stdin();
    r.status = live->wait(std::chrono::seconds(180));
    // Collects the output lines, each followed by "\n", so rows can search them as one text.
    for (const auto& line : live->lines()) r.out += line + "\n";
    r.err = live->err();
    return r;
  }

  // A committed a.txt on branch main.
  void commit_file() const {
    platform::ProcessSpec spec;
    spec.cwd = work();
    // GIT_CONFIG_GLOBAL set to /dev/null keeps the machine's git settings out of the run. The
    // author and committer variables let the commit succeed without any configured identity.
    spec.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
                {"GIT_AUTHOR_NAME", "t"},
                {"GIT_AUTHOR_EMAIL", "t@example.com"},
                {"GIT_COMMITTER_NAME", "t"},
                {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    write("a.txt", "one\n");
    for (std::vector<std::string> argv :
         {std::vector<std::string>{"git", "symbolic-ref", "HEAD", "refs/heads/main"},
          {"git", "add", "a.txt"},
          {"git", "commit", "-q", "-m", "first"}}) {
      spec.argv = argv;
      auto r = platform::run_capture(spec, 30s);
      // ASSERT only leaves this helper. The test body sees the fatal failure through
      // HasFatalFailure after setup.
      ASSERT_TRUE(r.ok() && r->outcome.status.success()) << argv[1];
    }
  }
  // A local page server ("<page>" in a call's arguments) and no proxy from the machine.
  void serve_page(LocalHttpServer::Handler handler) {
    // The "<page>" placeholder is only replaced when page is set, so rows without a page keep it
    // as literal text.
    page = std::make_unique<LocalHttpServer>(std::move(handler));
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
      extra_env.emplace_back(v, std::nullopt);
  }

  std::vector<std::string> global_args;
  EnvList extra_env;
  // These members are set by a row's setup and live as long as the test, so the servers outlast
  // the binary's run and the check.
  std::unique_ptr<EverythingHttp> http;
  std::unique_ptr<LocalHttpServer> page;
  std::unique_ptr<XServer> x;  // a private screen for the desktop rows
  std::unique_ptr<Chromium> browser;
};

// Rows show as their label in failure messages.
void PrintTo(const ToolRow& row, std::ostream* os) {
  *os << row.label;
}

class ToolsE2e : public E2eRun, public ::testing::WithParamInterface<ToolRow> {};

// A session whose log holds one successful desktop step, for save_skill.
void desktop_session(E2eRun& t) {
  // The call and its result share the id "d1". The call's arguments are a JSON string, and the
  // result is a successful JSON answer, the form in which a session log holds a finished desktop
  // step.
  base::Json call = {
      {"ts", "2026-01-01T00:00:00Z"},
      {"role", "assistant"},
      {"content", ""},
      {"tool_calls",
       {{{"id", "d1"},
         {"type", "function"},
         {"function", {{"name", "desktop_click"}, {"arguments", "{\"x\":3,\"y\":4}"}}}}}}};
  base::Json result = {{"ts", "2026-01-01T00:00:01Z"},
                       {"role", "tool"},
                       {"tool_call_id", "d1"},
                       {"content", R"({"success":true,"output":"clicked at 3,4"})"}};
  t.write(".kavrin/sessions/s1/messages.jsonl", call.dump() + "\n" + result.dump() + "\n");
}

// A local page shown by a headless chromium whose port the binary is pointed at.
void browser_page(E2eRun& t) {
  // GTEST_SKIP here only returns from the helper. The test body stops through IsSkipped.
  if (!chromium_installed()) GTEST_SKIP() << "chromium is not installed";
  t.serve_page([](const httplib::Request& req, httplib::Response& res) {
    // /second serves the navigation target. Every other path serves the first page with a button
    // that retitles the page, a text input and some text.
    if (req.path == "/second") {
      res.set_content("<title>Second page</title><p>two</p>", "text/html");
      return;
    }
    res.set_content(
        "<title>First page</title><button id=btn onclick=\"document.title='clicked'\">Go</button>"
        "<input name=q><p>e2e page text</p>",
        "text/html");
  });
  // The browser opens the first page, and the title wait ensures it has loaded before the binary
  // connects.
  t.browser = std::make_unique<Chromium>(t.page->origin() + "/first");
  ASSERT_GT(t.browser->port(), 0) << t.browser->error();
  ASSERT_TRUE(t.browser->wait_for_title("First page"));
  t.extra_env.emplace_back("KAVRIN_TEST_CDP_PORT", std::to_string(t.browser->port()));
}

// Rows are aggregate-initialized in field order: label, calls, expect, success, setup, check, then
// sub-agent replies. An empty {} skips a field in the middle.
std::vector<ToolRow> rows() {
  std::vector<ToolRow> r;
  // Workspace files.
  r.push_back({"list_directory",
               {{"list_directory", {{"path", "."}}}},
               {"a.txt", "sub"},
               true,
               [](E2eRun& t) {
                 t.write("a.txt", "x");
                 t.write("sub/b.txt", "y");
               }});
  r.push_back({"read_file",
               {{"read_file", {{"path", "notes.txt"}}}},
               {"alpha", "beta"},
               true,
               [](E2eRun& t) { t.write("notes.txt", "alpha\nbeta\n"); }});
  r.push_back({"write_file",
               {{"write_file", {{"path", "out/new.txt"}, {"content", "written\n"}}}},
               {},
               true,
               {},
               [](E2eRun& t) { EXPECT_EQ(t.read("out/new.txt"), "written\n"); }});
  r.push_back({"edit_file",
               {{"edit_file",
                 {{"path", "f.txt"}, {"edits", {{{"old_text", "two"}, {"new_text", "deux"}}}}}}},
               {},
               true,
               [](E2eRun& t) { t.write("f.txt", "one two three\n"); },
               [](E2eRun& t) { EXPECT_EQ(t.read("f.txt"), "one deux three\n"); }});
  r.push_back(
      {"create_directory",
       {{"create_directory", {{"path", "made/inner"}}}},
       {},
       true,
       {},
       [](E2eRun& t) { EXPECT_TRUE(std::filesystem::is_directory(t.work() / "made/inner")); }});
  r.push_back({"delete_path",
               {{"delete_path", {{"path", "gone.txt"}}}},
               {},
               true,
               [](E2eRun& t) { t.write("gone.txt", "bye"); },
               [](E2eRun& t) { EXPECT_FALSE(std::filesystem::exists(t.work() / "gone.txt")); }});
  r.push_back({"copy_path",
               {{"copy_path", {{"source_path", "src.txt"}, {"destination_path", "dst.txt"}}}},
               {},
               true,
               [](E2eRun& t) { t.write("src.txt", "copied"); },
               [](E2eRun& t) { EXPECT_EQ(t.read("dst.txt"), "copied"); }});
  // Writes v1 over v0, then undoes the write, so the file must be v0 again. The undo is the last
  // call, so it is the tool under test.
  r.push_back({"undo_last_edit",
               {{"write_file", {{"path", "u.txt"}, {"content", "v1"}}}, {"undo_last_edit"}},
               {},
               true,
               [](E2eRun& t) { t.write("u.txt", "v0"); },
               [](E2eRun& t) { EXPECT_EQ(t.read("u.txt"), "v0"); }});
  r.push_back({"redo_last_edit",
               {{"write_file", {{"path", "u.txt"}, {"content", "v1"}}},
                {"undo_last_edit"},
                {"redo_last_edit"}},
               {},
               true,
               [](E2eRun& t) { t.write("u.txt", "v0"); },
               [](E2eRun& t) { EXPECT_EQ(t.read("u.txt"), "v1"); }});
  // Search.
  r.push_back({"search_code",
               {{"search_code", {{"pattern", "needle_42"}}}},
               {"x.cpp", "needle_42"},
               true,
               [](E2eRun& t) { t.write("src/x.cpp", "int needle_42 = 1;\n"); }});
  r.push_back({"find_path",
               {{"find_path", {{"glob", "**/*.md"}}}},
               {"deep/dir/target.md"},
               true,
               [](E2eRun& t) { t.write("deep/dir/target.md", "# t\n"); }});
  // Commands.
  r.push_back({"run_command",
               {{"run_command", {{"command", "echo hi-from-bash > ran.txt && cat ran.txt"}}}},
               {"hi-from-bash"},
               true,
               {},
               [](E2eRun& t) { EXPECT_EQ(t.read("ran.txt"), "hi-from-bash\n"); }});
  // Memory, skills, todo.
  r.push_back({"save_memory",
               {{"save_memory", {{"title", "build-command"}, {"content", "cmake --build build"}}}},
               {},
               true,
               {},
               [](E2eRun& t) {
                 EXPECT_THAT(t.read(".kavrin-memory.md"), HasSubstr("cmake --build build"));
               }});
  r.push_back({"save_skill",
               {{"save_skill",
                 {{"name", "clicker"}, {"title", "Clicker"}, {"description", "clicks once"}}}},
               {".agents/skills/clicker/SKILL.md"},
               true,
               desktop_session,
               [](E2eRun& t) {
                 EXPECT_THAT(t.read(".agents/skills/clicker/SKILL.md"), HasSubstr("desktop_click"));
               }});
  // The last call lists the items, and the expected piece is the item that the first call added.
  r.push_back({"TodoWrite",
               {{"TodoWrite", {{"operation", "add"}, {"content", "write the table"}}},
                {"TodoWrite", {{"operation", "list"}}}},
               {"write the table"}});
  // A sub-agent: its own request gets the scripted answer, which comes back as the tool output.
  r.push_back({"Task",
               {{"Task", {{"description", "greet"}, {"prompt", "say hello"}}}},
               {"sub-agent says hello"},
               true,
               {},
               {},
               {"sub-agent says hello"}});
  // MCP servers.
  r.push_back(
      {"mcp_everything_echo_stdio",
       {{"mcp__everything__echo", {{"message", "over stdio"}}}},
       {"Echo: over stdio"},
       true,
       [](E2eRun& t) {
         t.use_mcp_servers({{"everything", t.everything_stdio()}});
       },
       [](E2eRun& t) { EXPECT_TRUE(none_left(t.marker())) << "a stdio server outlived the run"; }});
  r.push_back({"mcp_everything_echo_http",
               {{"mcp__everything__echo", {{"message", "over http"}}}},
               {"Echo: over http"},
               true,
               [](E2eRun& t) {
                 t.http = std::make_unique<EverythingHttp>();
                 ASSERT_TRUE(t.http->start()) << t.http->output();
                 t.use_mcp_servers({{"everything", {{"type", "http"}, {"url", t.http->url()}}}});
               },
               [](E2eRun& t) {
                 // The listing and the call each opened a session, and each was ended.
                 auto [opened, ended] = t.http->sessions();
                 EXPECT_EQ(opened.size(), 2u) << t.http->output();
                 EXPECT_EQ(opened, ended) << t.http->output();
               }});
  r.push_back(
      {"mcp_filesystem_read_text_file",
       {{"mcp__fs__read_text_file", {{"path", "<work>/doc.txt"}}}},
       {"read through the filesystem server"},
       true,
       [](E2eRun& t) {
         t.write("doc.txt", "read through the filesystem server\n");
         t.use_mcp_servers(
             {{"fs",
               {{"command", "node"},
                {"args", {peer("server-filesystem/dist/index.js").string(), t.work().string()}}}}});
       },
       [](E2eRun& t) { EXPECT_TRUE(none_left(t.work().string())); }});
  // Git and web.
  r.push_back({"git_status",
               {{"git_status"}},
               {"Branch: main\\nWorking tree clean\\n\\nRecent commits:\\n", " first"},
               true,
               [](E2eRun& t) { t.commit_file(); }});
  r.push_back({"git_diff",
               {{"git_diff", {{"path", "a.txt"}}}},
               {"## Diff stat\\na.txt | 1 +", "\\n+two"},
               true,
               [](E2eRun& t) {
                 t.commit_file();
                 t.write("a.txt", "one\ntwo\n");
               }});
  r.push_back({"web_fetch",
               {{"web_fetch", {{"url", "<page>/doc"}}}},
               {"Status: 200 OK\\nContent-Type: text/html\\n\\na <b>\\nc"},
               true,
               [](E2eRun& t) {
                 t.serve_page([](const httplib::Request&, httplib::Response& res) {
                   res.set_content("<p>a &lt;b&gt;</p><script>x()</script><p>c</p>", "text/html");
                 });
               }});
  r.push_back({"web_search",
               {{"web_search", {{"query", "kavrin"}}}},
               {"Search results for \\\"kavrin\\\":", "1. A\\n   https://a.example/\\n   s"},
               true,
               [](E2eRun& t) {
                 t.serve_page([](const httplib::Request&, httplib::Response& res) {
                   res.set_content(
                       "<a class=\"result__a\" href=\"https://a.example/\">A</a>"
                       "<a class=\"result__snippet\">s</a>",
                       "text/html");
                 });
                 // Both search bases are set to the local page server, so every search request
                 // reaches that page.
                 t.extra_env.emplace_back("KAVRIN_TEST_SEARCH_BASES",
                                          t.page->origin() + " " + t.page->origin());
               }});
  // The desktop tools on a private Xvfb with openbox; what they do to the screen is proven in
  // the desktop suite.
  struct DesktopRow {
    const char* name;
    base::Json args;
    std::vector<std::string> expect;
    bool success = true;
  };
  // "indow" matches both "Window" and "window". The window action expects failure because no
  // window titled "zzz" exists. The launch runs the program "true".
  const std::vector<DesktopRow> desktop = {
      {"desktop_screenshot", base::Json::object(), {"Screenshot saved: ", "Dimensions: 1280"}},
      {"desktop_click", {{"x", 10}, {"y", 12}}, {"Clicked (10, 12) with left button"}},
      {"desktop_type", {{"text", "hi"}}, {"Typed 2 characters"}},
      {"desktop_key", {{"keys", {"shift", "a"}}}, {"Sent key combo: shift+a"}},
      {"desktop_scroll", {{"x", 5}, {"y", 5}, {"amount", -3}}, {"Scrolled up by 3 notch(es)"}},
      {"desktop_hover", {{"x", 7}, {"y", 8}}, {"Mouse moved to (7, 8)"}},
      {"desktop_window_list", base::Json::object(), {"indow"}},
      {"desktop_window_action",
       {{"title", "zzz"}, {"action", "close"}},
       {"No visible window with title containing 'zzz'"},
       false},
      {"desktop_app_launch", {{"app", "true"}}, {"Launched "}}};
  for (const auto& d : desktop) {
    ToolRow row{d.name, {{d.name, d.args}}, d.expect, d.success};
    // Each desktop row gets its own X server, and the binary reaches it through DISPLAY.
    row.setup = [](E2eRun& t) {
      t.x = std::make_unique<XServer>();
      ASSERT_FALSE(t.x->display().empty()) << t.x->error();
      t.extra_env.emplace_back("DISPLAY", t.x->display());
    };
    r.push_back(std::move(row));
  }
  // The browser tool: an unknown action needs no browser; each DevTools action drives a
  // headless chromium (of its own, on a free port) that shows a local page.
  r.push_back({"desktop_browser",
               {{"desktop_browser", {{"action", "zoom"}}}},
               {"Unknown browser action: zoom"},
               false});
  // Adds "action" to the arguments, prefixes the label, and keeps the default success.
  auto browser_row = [&r](const std::string& action, base::Json args,
                          std::vector<std::string> expect) {
    args["action"] = action;
    ToolRow row{
        "desktop_browser_" + action, {{"desktop_browser", std::move(args)}}, std::move(expect)};
    row.setup = browser_page;
    r.push_back(std::move(row));
  };
  browser_row("cdp_navigate", {{"url", "<page>/second"}},
              {"Navigated to http://127.0.0.1:", "/second — title: \\\"Second page\\\""});
  browser_row("cdp_click", {{"selector", "#btn"}},
              {"Clicked <<button> \\\"Go\\\"> at (", ") via box-model, selector=\\\"#btn\\\""});
  browser_row("cdp_read_page", base::Json::object(), {"--- Page DOM Text ---\\n", "e2e page text"});
  browser_row("cdp_evaluate", {{"js", "[1 + 1, 'x'].join('-')"}}, {"\\\"2-x\\\""});
  browser_row("cdp_type", {{"selector", "input[name='q']"}, {"text", "hello"}},
              {"Typed \\\"hello\\\" into \\\"input[name='q']\\\""});
  return r;
}

// The content of the tool message answering `call_id` in the first request that carries it.
std::optional<std::string> tool_message(const std::vector<RecordedRequest>& requests,
                                        const std::string& call_id) {
  // Scans requests in order and returns the first message with role "tool" and this id. Non-string
  // content is returned as its JSON dump.
  for (const auto& req : requests) {
    auto body = req.json();
    if (!body.is_object() || !body.contains("messages")) continue;
    for (const auto& m : body["messages"]) {
      if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == call_id)
        return m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
    }
  }
  return std::nullopt;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search continues after the inserted text, so a replacement that contains the pattern is
  // not scanned again. Example: replacing "a" with "aa" in "aa" gives "aaaa" and stops.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST_P(ToolsE2e, ReachesTheModel) {
  const ToolRow& row = GetParam();
  if (row.label.starts_with("mcp_") && !peers_installed())
    GTEST_SKIP() << "run `npm ci` in tests/peers first";
  if (row.setup) row.setup(*this);
  // A failed ASSERT or a GTEST_SKIP inside setup only returned from the setup function, so the
  // test stops here.
  if (HasFatalFailure() || IsSkipped()) return;

  std::string last_id;
  for (size_t i = 0; i < row.calls.size(); ++i) {
    // Calls get the ids call_1, call_2 and so on. last_id ends as the id of the last call, which
    // is the tool under test.
    last_id = "call_" + std::to_string(i + 1);
    // Placeholders are replaced in the serialized arguments, which are then parsed again, so they
    // work at any depth of the JSON.
    std::string text = replace_all(row.calls[i].args.dump(), "<work>", work().string());
    if (page) text = replace_all(text, "<page>", page->origin());
    base::Json args = base::Json::parse(text);
    // The scripted model sends the queued turns in order: one call per turn, then any sub-agent
    // replies, then the final "done".
    reply_call(last_id, row.calls[i].name, args);
  }
  for (const auto& text : row.subagent_replies) reply_text(text);
  reply_text("done");

  std::vector<std::string> args = {"--permission-mode", "bypass"};
  args.insert(args.end(), global_args.begin(), global_args.end());
  args.insert(args.end(), {"run", "--output-format", "stream-json", "use the tool"});
  auto r = run_to_end(args);
  const bool success = row.success;
  EXPECT_EQ(r.status, success ? 0 : 1) << r.err;

  auto requests = server_.requests();
  ASSERT_FALSE(requests.empty()) << r.err;
  // The tool is offered to the model.
  std::vector<std::string> offered;
  // Only the first request's tool list is checked, to confirm that the tool under test was offered
  // to the model from the start.
  const base::Json first = requests[0].json();
  for (const auto& t : first.value("tools", base::Json::array()))
    offered.push_back(t["function"].value("name", ""));
  EXPECT_THAT(offered, ::testing::Contains(row.calls.back().name));

  auto message = tool_message(requests, last_id);
  ASSERT_TRUE(message.has_value()) << "no request carried the tool's answer\n" << r.out << r.err;
  for (const auto& piece : row.expect) EXPECT_THAT(*message, HasSubstr(piece));
  // Guards against a tool that is registered but compiled out, which would answer without doing
  // anything.
  EXPECT_THAT(*message, ::testing::Not(HasSubstr("not available in this build")));
  // Parsing without exceptions yields a non-object for text that is not JSON, so the success
  // comparison applies only to JSON answers.
  auto result = base::Json::parse(*message, nullptr, false);
  if (result.is_object() && result.contains("success")) {
    EXPECT_EQ(result["success"], success) << *message;
  }
  if (row.check) row.check(*this);
}

// Every character that is not alphanumeric becomes "_", because test names must be identifiers.
INSTANTIATE_TEST_SUITE_P(EveryTool, ToolsE2e, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<ToolRow>& info) {
                           std::string name;
                           for (char c : info.param.label)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// Two servers whose ids differ only in a character a tool name cannot hold: the second one's
// tools are skipped, and the one-shot road says so.
TEST_F(E2eRun, McpNameCollisionIsLoggedOnTheOneShotRoad) {
  if (!peers_installed()) GTEST_SKIP() << "run `npm ci` in tests/peers first";
  // "ev.x" and "ev x" both map to ev_x in tool names, so the second server's echo collides with
  // the first one's.
  use_mcp_servers({{"ev.x", everything_stdio()}, {"ev x", everything_stdio()}});
  reply_call("c1", "mcp__ev_x__echo", {{"message", "once"}});
  reply_text("done");
  std::vector<std::string> args = global_args;
  // Uses -p rather than run with stream-json, to test the other one-shot entry.
  args.insert(args.end(), {"--permission-mode", "bypass", "-p", "hi"});
  auto r = run_to_end(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("MCP tool skipped (name already registered)"));
  EXPECT_THAT(r.err, HasSubstr("name=mcp__ev_x__echo"));
  auto message = tool_message(server_.requests(), "c1");
  ASSERT_TRUE(message.has_value()) << r.err;
  EXPECT_THAT(*message, HasSubstr("Echo: once"));
  // Both servers carry the same marker, so this checks that neither stdio server, including the
  // one whose tools were skipped, outlived the run.
  EXPECT_TRUE(none_left(marker()));
}

}  // namespace
}  // namespace kavrin::test
