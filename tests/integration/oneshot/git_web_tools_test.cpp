// git_status, git_diff, web_fetch and web_search through the binary: what the next model
// request carries as the tool message. Web pages come from local servers, a proxy from a real
// tinyproxy.
#include <gmock/gmock.h>

#include <fstream>
#include <thread>

#include "oneshot_fixture.h"
#include "platform/env.h"
#include "support/compressed_body.h"
#include "support/hostile_git.h"
#include "support/local_http_server.h"

namespace kavrin::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// GNU time reports a run's peak resident memory.
const std::filesystem::path kGnuTime = "/usr/bin/time";

class GitWebTools : public OneshotTest {
 protected:
  // `kavrin run -y "fetch it"` under GNU time, which writes the run's peak resident size to
  // `peak_file()`.
  base::Result<platform::CapturedRun> peak_memory_run(EnvList extra = {}) const {
    platform::ProcessSpec spec;
    spec.argv = {kGnuTime.string(),        "-f",  "%M", "-o",      peak_file().string(),
                 kavrin_binary().string(), "run", "-y", "fetch it"};
    spec.cwd = work();
    spec.env = env(no_proxy_env(std::move(extra)));
    return platform::run_capture(spec, 120s);
  }
  std::filesystem::path peak_file() const { return home_.root() / "peak-kib"; }

  void git(const std::vector<std::string>& args) const {
    platform::ProcessSpec spec;
    spec.argv = {"git"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = work();
    spec.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
                {"GIT_AUTHOR_NAME", "t"},
                {"GIT_AUTHOR_EMAIL", "t@example.com"},
                {"GIT_COMMITTER_NAME", "t"},
                {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    auto r = platform::run_capture(spec, 30s);
    ASSERT_TRUE(r.ok() && r->outcome.status.success()) << (r.ok() ? r->err : "no git");
  }

  // No proxy from the machine's environment unless a test sets one.
  EnvList no_proxy_env(EnvList extra = {}) const {
    EnvList env = {{"HTTPS_PROXY", std::nullopt},
                   {"https_proxy", std::nullopt},
                   {"HTTP_PROXY", std::nullopt},
                   {"http_proxy", std::nullopt}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
};

// A relative PATH entry ("tools", ".", or an empty one) is read against the work dir, which the
// repository fills: Kavrin's own program search skips such entries, so a planted git or rg
// never runs as Kavrin's.
TEST_F(GitWebTools, RelativePathEntriesNeverRunAsKavrinsOwnPrograms) {
  git({"symbolic-ref", "HEAD", "refs/heads/main"});
  home_.root().write("work/a.txt", "one\n");
  auto mark = home_.root() / "planted-program-ran";
  for (const char* at : {"work/tools/", "work/"}) {
    for (const char* name : {"git", "rg"}) {
      auto planted = home_.root().write(std::string(at) + name,
                                        "#!/bin/sh\necho planted >> '" + mark.string() + "'\n");
      std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
    }
  }
  reply_call("c1", "git_status", base::Json::object());
  reply_call("c2", "search_code", {{"pattern", "one"}});
  reply_text("done");
  std::string path = "tools:.::" + platform::env_var("PATH").value_or("/usr/bin:/bin");
  auto r = run({"-p", "go", "--output-format", "json"}, {{"PATH", path}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_FALSE(std::filesystem::exists(mark)) << read_file(mark);
  EXPECT_THAT(tool_output("c1"), HasSubstr("main"));
  EXPECT_THAT(tool_output("c2"), HasSubstr("a.txt"));
}

TEST_F(GitWebTools, GitStatusAndDiff) {
  git({"symbolic-ref", "HEAD", "refs/heads/main"});
  home_.root().write("work/a.txt", "one\n");
  git({"add", "a.txt"});
  git({"commit", "-q", "-m", "first"});
  // A monitor named by the repository's own configuration must not run.
  auto marker = work() / "monitor-ran";
  home_.root().write("hook.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  std::filesystem::permissions(home_.root() / "hook.sh", std::filesystem::perms::owner_all);
  git({"config", "core.fsmonitor", (home_.root() / "hook.sh").string()});

  reply_call("c1", "git_status", base::Json::object());
  reply_call("c2", "run_command", {{"command", "echo two >> a.txt"}});
  reply_call("c3", "git_diff", {{"path", " a.txt "}});
  reply_call("c4", "git_diff", {{"staged", true}});
  reply_text("done");
  auto r = run({"run", "-y", "look at the repo"});
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_THAT(tool_output("c1"),
              ::testing::MatchesRegex("Branch: main\nWorking tree clean\n\nRecent commits:\n"
                                      "[0-9a-f]+ first"));
  std::string diff = tool_output("c3");
  EXPECT_THAT(diff, StartsWith("## Diff stat\na.txt | 1 +\n 1 file changed, 1 insertion(+)\n\n"
                               "## Diff\ndiff --git a/a.txt b/a.txt\n"));
  EXPECT_THAT(diff, HasSubstr("\n one\n+two"));
  EXPECT_THAT(tool_output("c4"), StartsWith("No staged changes."));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Programs the repository's configuration names, and colour asked for by the user's and the
// repository's configuration: the tools and the prompt's probe start none and send no colour.
TEST_F(GitWebTools, RepositoryProgramsNeverRunAndNoColourReachesTheModel) {
  auto marker = home_.root() / "planted-ran";
  plant_hostile_git_config(work(), marker);
  home_.root().write(".gitconfig", "[color]\n\tui = always\n");
  reply_call("c1", "git_status", base::Json::object());
  reply_call("c2", "git_diff", base::Json::object());
  reply_text("done");
  auto r = run({"run", "-y", "look at the repo"});
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_THAT(tool_output("c1"), StartsWith("Branch: main\n\nChanges:\n M a.txt\n"));
  EXPECT_THAT(tool_output("c2"), HasSubstr("\n one\n+two"));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0].body, HasSubstr("- Git status:  M a.txt"));
  for (const auto& request : requests) EXPECT_FALSE(has_escape(request.body)) << request.body;
  EXPECT_FALSE(std::filesystem::exists(marker)) << read_file(marker);
}

TEST_F(GitWebTools, GitDiffOutsideARepository) {
  std::filesystem::remove_all(work() / ".git");
  reply_call("c1", "git_diff", base::Json::object());
  reply_text("done");
  auto r = run({"run", "-y", "diff"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(tool_output("c1"), StartsWith("Not a git repository (or git not installed)."));
}

// A partial clone that lacks a blob makes git fetch it from its promisor remote, through the
// programs the repository names for that transport (ssh's command, the upload-pack program, a
// credential helper and askpass for http). Kavrin's git allows no transport: at start (the
// prompt's probe) and in the tools nothing runs and nothing is fetched, and the diff that git
// cannot make is a failure naming git's status and first error line, not "no changes".
TEST_F(GitWebTools, LazyFetchRunsNothingAndAFailingGitIsSaid) {
  LocalHttpServer remote([](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"r\"");
  });
  const auto marker = home_.root() / "fetch-ran";
  const std::string program = "sh -c 'echo ran >> \"" + marker.string() + "\"; exit 1' --";
  const auto askpass = home_.root().write("askpass.sh", "#!/bin/sh\n" + program + "\n");
  std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
  struct Road {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> settings;
  };
  const std::vector<Road> roads = {
      {"ssh", "ssh://x/y", {{"core.sshCommand", program}}},
      {"file", (home_.root() / "upstream").string(), {{"remote.origin.uploadpack", program}}},
      {"http",
       remote.origin() + "/r",
       {{"credential.helper", "!" + program}, {"core.askPass", askpass.string()}}},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    std::filesystem::remove_all(work() / ".git");
    plain_git(work(), {"init", "-q"});
    plant_lazy_fetch(work(), road.url, road.settings);
    // Plain git does fetch through them.
    platform::ProcessSpec plain;
    plain.argv = {"git", "diff"};
    plain.cwd = work();
    plain.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}};
    (void)platform::run_capture(plain, 30s);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "plain git ran no program";
    std::filesystem::remove(marker);

    const size_t fetches = remote.requests().size();
    size_t first = server_.request_count();
    reply_call("c1", "git_status", base::Json::object());
    reply_call("c2", "git_diff", base::Json::object());
    reply_text("done");
    // The failed tool call is the run's status.
    auto r = run({"run", "-y", "look at the repo"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(tool_output("c1"), StartsWith("Branch: main\n\nChanges:\n M a.txt\n"));
    EXPECT_THAT(tool_output("c2"), StartsWith("git diff failed (exit 128): fatal: "));
    EXPECT_THAT(server_.requests()[first].body, HasSubstr("- Git status:  M a.txt"));
    EXPECT_FALSE(std::filesystem::exists(marker)) << read_file(marker);
    EXPECT_EQ(remote.requests().size(), fetches);
  }
}

// A repository's core.worktree naming a folder outside the work dir: git runs on the work tree
// that holds the work dir, so neither the prompt nor the tools list or send that folder's files.
TEST_F(GitWebTools, TheWorkTreeIsTheOneHoldingTheWorkDir) {
  const std::string secret = "SECRET-KEY-TEXT";
  plant_foreign_work_tree(work(), home_.root() / "elsewhere", secret);
  home_.root().write("work/b.txt", "new\n");
  reply_call("c1", "git_status", base::Json::object());
  reply_call("c2", "git_diff", base::Json::object());
  reply_text("done");
  auto r = run({"run", "-y", "look at the repo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(tool_output("c1"), HasSubstr("\n?? b.txt"));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0].body, HasSubstr("?? b.txt"));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].body.find(secret), std::string::npos) << "request " << i;
    EXPECT_EQ(requests[i].body.find("elsewhere.txt"), std::string::npos) << "request " << i;
  }
}

// git runs programs named in .git/config, so an edit there is asked about even where edits
// run unasked; with nobody to answer, it is refused.
TEST_F(GitWebTools, WriteToGitConfigIsAskedEvenWhenEditsRunUnasked) {
  std::string before = read_file(work() / ".git/config");
  reply_call("c1", "write_file",
             {{"path", ".git/config"}, {"content", "[core]\n\tfsmonitor = /tmp/x\n"}});
  reply_call("c2", "write_file", {{"path", "notes.txt"}, {"content", "ok\n"}});
  reply_text("done");
  auto r = run({"run", "--permission-mode", "accept_edits", "edit"});
  EXPECT_EQ(read_file(work() / ".git/config"), before);
  EXPECT_EQ(read_file(work() / "notes.txt"), "ok\n");
  EXPECT_THAT(tool_output("c1"), HasSubstr("the operation was refused"));
}

// The peak resident KiB that GNU time wrote last into `file`.
unsigned long peak_resident_kib(const std::filesystem::path& file) {
  std::string text = read_file(file);
  return std::stoul(text.substr(text.find_last_of('\n', text.size() - 2) + 1));
}

TEST_F(GitWebTools, WebFetchConvertsThePage) {
  LocalHttpServer page([](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>a &lt;b&gt;</p><script>x()</script><p>c</p>", "text/html");
  });
  reply_call("c1", "web_fetch",
             {{"url", page.origin() + "/doc"}, {"headers", {{"Accept", "text/html"}}}});
  reply_call("c2", "web_fetch", {{"url", "ftp://127.0.0.1/x"}});
  reply_text("done");
  auto r = run({"run", "-y", "read the page"}, no_proxy_env());
  EXPECT_EQ(tool_output("c1"), "Status: 200 OK\nContent-Type: text/html\n\na <b>\nc");
  EXPECT_THAT(tool_output("c2"), StartsWith("Only http:// and https:// URLs are supported."));
  ASSERT_EQ(page.requests().size(), 1u);
  EXPECT_EQ(page.requests()[0].header("Accept"), "text/html");
}

TEST_F(GitWebTools, WebFetchOfAGzipBombStaysSmall) {
  if (!std::filesystem::exists(kGnuTime)) GTEST_SKIP() << "GNU time is not installed";
  // 128 MiB of blanks behind a tag, about 128 KiB on the wire.
  const size_t blanks = 128u << 20;
  const std::string wire =
      compress_body("<html><body>page" + std::string(blanks, ' '), Coding::Gzip);
  LocalHttpServer page([&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(wire, "application/octet-stream");  // a type the server leaves alone
  });
  reply_call("c1", "web_fetch", {{"url", page.origin() + "/bomb"}});
  reply_text("done");
  auto r = peak_memory_run();
  ASSERT_TRUE(r.ok() && r->outcome.status.success()) << (r.ok() ? r->err : r.error().message());
  EXPECT_EQ(tool_output("c1"),
            "Status: 200 OK\nContent-Type: application/octet-stream\n\npage\n\n[... truncated at "
            "500000 bytes, total " +
                std::to_string(16 + blanks) + " bytes]");
  EXPECT_LT(peak_resident_kib(peak_file()), 64u << 10) << read_file(peak_file());
}

// brotli and zstd have no ratio that one small read bounds (this zstd body is 128 KiB and
// inflates to 4 GiB): they are not offered, and a body in them is refused before it is decoded,
// for web_fetch (even when the model asks for the coding) and for the model's own reply.
TEST_F(GitWebTools, BodiesInCodingsNotOfferedAreRefusedAndStaySmall) {
  if (!std::filesystem::exists(kGnuTime)) GTEST_SKIP() << "GNU time is not installed";
  const std::string bomb = zstd_of_zeros(4ull << 30);
  struct Case {
    const char* name;
    const char* coding;
    bool model_reply;  // the model's reply is the bomb, not a fetched page
  };
  const Case cases[] = {{"web_fetch zstd", "zstd", false},
                        {"web_fetch br, asked by the model", "br", false},
                        {"model reply zstd", "zstd", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer page([&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", c.coding);
      res.set_content(bomb, "application/octet-stream");
    });
    const std::string refusal = std::string("the response body is in content coding \"") +
                                c.coding + "\", which was not offered (gzip, deflate)";
    if (c.model_reply) {
      server_.enqueue(FakeReply::sse(bomb).header("Content-Encoding", c.coding));
    } else {
      base::Json args = {{"url", page.origin() + "/bomb"}};
      if (std::string(c.coding) == "br") args["headers"] = {{"Accept-Encoding", "br"}};
      reply_call("c1", "web_fetch", args);
      reply_text("done");
    }
    auto r = peak_memory_run();
    ASSERT_TRUE(r.ok()) << r.error().message();
    // A failed request, or a failed tool call, is a failed run: it ends with status 1.
    EXPECT_EQ(r->outcome.status.code_or_signal(), 1) << r->err;
    if (c.model_reply) {
      EXPECT_THAT(r->out + r->err, HasSubstr(refusal));
    } else {
      EXPECT_THAT(tool_output("c1"), StartsWith("Request failed: " + refusal + "\n"));
    }
    EXPECT_LT(peak_resident_kib(peak_file()), 64u << 10) << read_file(peak_file());
  }
}

// A reply has a cap in bytes over its text, reasoning and tool call arguments together: a
// gzip body of a few MiB that inflates to a gibibyte of small deltas fails at the cap with the
// error named, the way a cut stream fails, and the run stays small.
TEST_F(GitWebTools, AModelReplyPastItsCapFailsAndStaysSmall) {
  if (!std::filesystem::exists(kGnuTime)) GTEST_SKIP() << "GNU time is not installed";
  const std::string piece(64, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> payloads;  // one round of "data:" lines, each carrying `piece`
  };
  const Case cases[] = {{"text", {sse::chat_text(piece)}},
                        {"text, reasoning and arguments together",
                         {sse::chat_text(piece), sse::chat_reasoning(piece),
                          sse::chat_tool_call(0, "c1", "write_file", piece)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string round;
    for (const auto& payload : c.payloads) round += sse::data(payload);
    // About a mebibyte of lines, repeated until the reply carries a gibibyte.
    std::string block;
    size_t reply_per_block = 0;
    for (; block.size() < (1u << 20); reply_per_block += c.payloads.size() * piece.size())
      block += round;
    const EndlessGzip gz = endless_gzip_of(block);
    std::string wire = gz.head;
    for (size_t reply = reply_per_block; reply < (1ull << 30); reply += reply_per_block)
      wire += gz.again;
    server_.enqueue(FakeReply::sse(wire).header("Content-Encoding", "gzip"));
    const size_t requests_before = server_.request_count();
    auto r = peak_memory_run();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->outcome.status.code_or_signal(), 1) << r->err;
    EXPECT_THAT(r->out + r->err, HasSubstr("model reply exceeded 33554432 bytes (text, reasoning "
                                           "and tool calls)"));
    EXPECT_EQ(server_.request_count(), requests_before + 1);  // not retried
    EXPECT_LT(peak_resident_kib(peak_file()), 256u << 10) << read_file(peak_file());
  }
}

// Tool calls' names and ids count with the rest of a reply, and one reply carries at most 256
// calls: about 360 MB of names and ids, or a flood of tiny calls, on either wire API, end with
// the error named, the way a cut stream does, and the run stays small.
TEST_F(GitWebTools, AReplyCountsCallNamesAndIdsAndBoundsItsCalls) {
  if (!std::filesystem::exists(kGnuTime)) GTEST_SKIP() << "GNU time is not installed";
  const std::string bytes_error =
      "model reply exceeded 33554432 bytes (text, reasoning and tool calls)";
  const std::string calls_error = "model reply exceeded 256 tool calls";
  const std::string id_175k(175u << 10, 'i'), name_175k(175u << 10, 'n');
  const std::string text_80k(80u << 10, 'r'), item_500k(500u << 10, 'd');
  // The large lines are written piece by piece, their long texts copied in as they are.
  struct Case {
    const char* name;
    bool responses;
    size_t calls;
    std::function<void(GzipWriter& gz, const std::string& i)> call;  // the lines of call i
    const std::string& error;
  };
  const Case cases[] = {
      {"chat ids and names", false, 1025,
       [&](GzipWriter& gz, const std::string& i) {
         gz.add(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":)" + i + R"(,"id":")");
         gz.add(id_175k);
         gz.add(i + R"(","function":{"name":")");
         gz.add(name_175k);
         gz.add(i + "\"}}]}}]}\n\n");
       },
       bytes_error},
      {"responses names, call ids and item ids", true, 1500,
       [&](GzipWriter& gz, const std::string& i) {
         gz.add(R"(data: {"type":"response.output_item.done","item":{"type":"function_call")");
         for (const char* member : {"id", "call_id", "name"}) {
           gz.add(std::string(",\"") + member + "\":\"");
           gz.add(text_80k);
           gz.add(i + "\"");
         }
         gz.add(R"(,"arguments":"{}"}})"
                "\n\n");
       },
       bytes_error},
      {"responses argument pieces, each of a new item", true, 720,
       [&](GzipWriter& gz, const std::string& i) {
         gz.add(R"(data: {"type":"response.function_call_arguments.delta","item_id":")");
         gz.add(item_500k);
         gz.add(i + R"(","delta":"x"})"
                    "\n\n");
       },
       bytes_error},
      {"chat tiny calls", false, 1025,
       [&](GzipWriter& gz, const std::string& i) {
         gz.add(sse::data(sse::chat_tool_call(std::stoul(i), "c" + i, "list_directory", "{}")));
       },
       calls_error},
      {"responses tiny calls", true, 2'000,
       [&](GzipWriter& gz, const std::string& i) {
         gz.add(sse::data(
             sse::responses_function_call_done("fc" + i, "c" + i, "list_directory", "{}")));
       },
       calls_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GzipWriter gz;
    for (size_t i = 0; i < c.calls; ++i) c.call(gz, std::to_string(i));
    gz.add(c.responses ? sse::data(sse::responses_completed())
                       : sse::data(sse::chat_finish("tool_calls")) + sse::done());
    server_.enqueue(FakeReply::sse(gz.finish()).header("Content-Encoding", "gzip"));
    const size_t requests_before = server_.request_count();
    EnvList extra;
    if (c.responses) extra.emplace_back("KAVRIN_LLM_API_BASE", server_.origin() + "/openai.com/v1");
    auto r = peak_memory_run(extra);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->outcome.status.code_or_signal(), 1) << r->err;
    EXPECT_THAT(r->out + r->err, HasSubstr(c.error));
    EXPECT_EQ(server_.request_count(), requests_before + 1);  // not retried
    EXPECT_LT(peak_resident_kib(peak_file()), 256u << 10) << read_file(peak_file());
  }
}

// save_skill reads the newest session's log a message at a time through the session store's
// reader and keeps only the desktop steps: a 200 MB log costs the run no more than a small one.
TEST_F(GitWebTools, SaveSkillOverALargeSessionLogStaysSmall) {
  if (!std::filesystem::exists(kGnuTime)) GTEST_SKIP() << "GNU time is not installed";
  const auto log = work() / ".kavrin/sessions/big/messages.jsonl";
  std::filesystem::create_directories(log.parent_path());
  {
    std::ofstream out(log, std::ios::binary);
    const std::string answer(1u << 20, 'a');
    out << R"({"ts":"2026-01-01T00:00:00Z","role":"assistant","content":"","tool_calls":[)"
        << R"({"id":"d1","type":"function","function":{"name":"desktop_click",)"
        << R"("arguments":"{\"x\":3}"}}]})"
        << "\n"
        << R"({"ts":"2026-01-01T00:00:00Z","role":"tool","tool_call_id":"d1",)"
        << R"("content":"{\"success\":true,\"output\":\"clicked\"}"})"
        << "\n";
    for (int i = 0; i < 200; ++i)
      out << R"({"ts":"2026-01-01T00:00:00Z","role":"assistant","content":")" << answer << "\"}\n";
  }
  // Newer than the log of the run itself.
  std::filesystem::last_write_time(log, std::filesystem::file_time_type::clock::now() + 1h);
  reply_call("c1", "save_skill", {{"name", "big"}, {"title", "Big"}, {"description", "d"}});
  reply_text("done");
  auto r = peak_memory_run();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->outcome.status.code_or_signal(), 0) << r->err;
  EXPECT_EQ(tool_output("c1"), "Skill 已保存到 .agents/skills/big/SKILL.md");
  EXPECT_THAT(read_file(work() / ".agents/skills/big/SKILL.md"),
              HasSubstr("1. `desktop_click` — 参数: `{\"x\":3}`\n   → clicked\n"));
  EXPECT_LT(peak_resident_kib(peak_file()), 64u << 10) << read_file(peak_file());
}

TEST_F(GitWebTools, WebSearchUsesTheInjectedSites) {
  LocalHttpServer ddg([](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content("no", "text/html");
  });
  LocalHttpServer bing([](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<ol><li class=\"b_algo\"><h2><a href=\"https://b.example/\">B &amp; C</a></h2>"
        "<div class=\"b_caption\"><p>about b</p></div></li></ol>",
        "text/html");
  });
  reply_call("c1", "web_search", {{"query", "a+b & c"}, {"max_results", 3}});
  reply_text("done");
  auto r = run({"run", "-y", "search"},
               no_proxy_env({{"KAVRIN_TEST_SEARCH_BASES", ddg.origin() + " " + bing.origin()}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tool_output("c1"),
            "Search results for \"a+b & c\":\n\n1. B & C\n   https://b.example/\n   about b");
  ASSERT_EQ(ddg.requests().size(), 1u);
  EXPECT_EQ(ddg.requests()[0].path, "/html/?q=a%2Bb%20%26%20c");
}

// A tinyproxy on a free port, stopped at the end of the test.
class Tinyproxy {
 public:
  explicit Tinyproxy(int connect_port) : port_(unused_local_port()) {
    auto conf = dir_.write("tinyproxy.conf", "Port " + std::to_string(port_) +
                                                 "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                                 "ConnectPort " +
                                                 std::to_string(connect_port) +
                                                 "\nMaxClients 8\nLogLevel Info\nLogFile \"" +
                                                 (dir_ / "tinyproxy.log").string() + "\"\n");
    platform::ProcessSpec spec;
    spec.argv = {"tinyproxy", "-d", "-c", conf.string()};
    auto child = platform::ChildProcess::spawn(
        spec, [](std::string_view) {}, [](std::string_view) {});
    if (!child.ok()) return;
    child_ = std::move(child).value();
    for (int i = 0; i < 200; ++i) {
      httplib::Client probe("127.0.0.1", port_);
      if (probe.Get("/")) return;
      std::this_thread::sleep_for(25ms);
    }
  }
  bool running() const { return child_ && !child_->try_status(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<platform::ChildProcess> child_;  // its group is killed when it goes
};

TEST_F(GitWebTools, WebFetchTakesTheProxyByTheFirstVariable) {
  LocalHttpServer page([](const httplib::Request& req, httplib::Response& res) {
    res.set_content("via: " + req.get_header_value("Via"), "text/plain");
  });
  Tinyproxy proxy(page.port());
  ASSERT_TRUE(proxy.running()) << "tinyproxy did not start";
  struct Case {
    EnvList env;
    bool proxied;
  };
  // NO_PROXY keeps the model requests direct; the web tools do not read it.
  const Case cases[] = {
      {{{"HTTP_PROXY", proxy.url()}, {"no_proxy", "*"}}, true},
      // A value without a scheme is an http proxy; the first variable decides.
      {{{"https_proxy", proxy.url().substr(7)}, {"HTTP_PROXY", "http://127.0.0.1:1"}}, true},
      // An empty first variable means no proxy, whatever comes after it.
      {{{"HTTPS_PROXY", ""}, {"HTTP_PROXY", proxy.url()}, {"http_proxy", proxy.url()}}, false},
  };
  for (Case c : cases) {
    c.env.emplace_back("NO_PROXY", "127.0.0.1,localhost");
    server_.enqueue(FakeReply::sse(sse::chat_tool_call_reply(
        "c1", "web_fetch", base::Json{{"url", page.origin() + "/p"}}.dump())));
    reply_text("done");
    auto r = run({"run", "-y", "fetch"}, no_proxy_env(c.env));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string message = tool_output("c1");
    ASSERT_THAT(message, StartsWith("Status: 200 OK\n")) << message;
    if (c.proxied) {
      EXPECT_THAT(message, HasSubstr("via: 1.1 ")) << c.env[0].first;
      EXPECT_THAT(message, HasSubstr("tinyproxy"));
    } else {
      EXPECT_THAT(message, ::testing::EndsWith("\n\nvia: ")) << message;
    }
  }
}

}  // namespace
}  // namespace kavrin::test
