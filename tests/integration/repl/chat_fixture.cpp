/*
 * Implements the ChatTest fixture. The constructor turns the work dir into a git repository.
 * chat_command builds the shell line that runs the binary with a controlled environment and stderr
 * sent to a file, and start runs that line in a tmux pane. Tests queue scripted replies on the
 * fake server before the chat sends its requests, and each request takes the next reply in order.
 * Helpers then read back the requests the server received to check what the chat sent.
 */
#include "chat_fixture.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/process.h"

namespace kavrin::test {

// The result of git init is discarded, so a failed init leaves the work dir a plain directory and
// the test goes on.
ChatTest::ChatTest() {
  platform::ProcessSpec git;
  git.argv = {"git", "init", "-q", "-b", "main", "."};
  git.cwd = home_.work_dir();
  (void)platform::run_capture(git, std::chrono::seconds(10));
}

std::string ChatTest::chat_command(const std::string& args, bool with_key,
                                   const std::string& extra_env) const {
  // env -u removes any API key, OpenAI key or log setting inherited from the test runner before
  // the fixture's own values are set. log_env_ and extra_env are inserted unquoted, so each must
  // be a valid shell assignment or empty.
  std::string cmd = "cd '" + work().string() +
                    "' && env -u KAVRIN_LLM_API_KEY -u OPENAI_API_KEY -u KAVRIN_LOG " +
                    "KAVRIN_CONFIG_DIR='" + home_.config_dir().string() + "' " + log_env_ +
                    " NO_COLOR=1 " + extra_env + " ";
  if (with_key)
    cmd += "KAVRIN_LLM_API_KEY=sk-test KAVRIN_LLM_API_BASE='" + server_.base_url() + "' ";
  return cmd + "'" + kavrin_binary().string() + "' " + args + " 2>'" +
         (home_.root().path() / "stderr.txt").string() + "'";
}

std::unique_ptr<TmuxSession> ChatTest::start(const std::string& args, bool with_key,
                                             const std::string& extra_env, int width) {
  // The pane's shell survives a Ctrl+C meant for the chat (it runs the trap and goes on), as
  // an interactive shell would.
  std::string cmd = "trap 'true' INT; " + chat_command(args, with_key, extra_env) +
                    "; echo \"[exit $?]\"; sleep 60";
  auto tmux = std::make_unique<TmuxSession>(cmd, width, 50);
  EXPECT_TRUE(tmux->started());
  return tmux;
}

std::string ChatTest::wait_count(TmuxSession& tmux, const std::string& needle, size_t n,
                                 int seconds) {
  auto enough = [&](const std::string& screen) { return count_of(screen, needle) >= n; };
  return tmux.wait_until(enough, std::to_string(n) + " times \"" + needle + "\"", seconds);
}

int ChatTest::chat_pid(const TmuxSession& tmux) {
  int shell = tmux.pane_pid();
  // The children file lists child pids separated by spaces. atoi reads the first one and returns 0
  // for an empty list, which relies on the chat being the shell's only child.
  std::string children = proc_file(shell, ("task/" + std::to_string(shell) + "/children").c_str());
  return std::atoi(children.c_str());
}

void ChatTest::line(TmuxSession& tmux, const std::string& text) {
  tmux.text(text);
  tmux.keys({"Enter"});
}

std::string ChatTest::err() const {
  return read_file(home_.root().path() / "stderr.txt");
}

void ChatTest::reply_text(const std::string& text) {
  server_.enqueue(FakeReply::sse(sse::chat_text_reply({text})));
}

FakeReply ChatTest::slow_answer() {
  // Clearing the steps leaves only the reply headers. The 41 writes (40 words plus the finish)
  // paced 120 ms apart take about 4.9 s.
  FakeReply reply = FakeReply::sse("");
  reply.steps.clear();
  for (int i = 1; i <= 40; ++i)
    reply.then_write(sse::data(sse::chat_text("Word" + std::to_string(i) + " ")));
  reply.then_write(sse::data(sse::chat_finish("stop")) + sse::done());
  return reply.pace(std::chrono::milliseconds(120));
}

std::unique_ptr<TmuxSession> ChatTest::start_in_a_slow_answer() {
  // Both replies are queued before start, so the first turn streams slowly and the second turn
  // gets "second answer".
  server_.enqueue(slow_answer());
  reply_text("second answer");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "stream");
  tmux->wait_for("Word3");
  return tmux;
}

std::unique_ptr<TmuxSession> ChatTest::start_before_a_question(const std::string& next) {
  // The two-second header delay keeps the turn waiting long enough for "正在生成 · 1s" to show before
  // the question is drawn.
  server_.enqueue(FakeReply::sse(sse::chat_tool_call_reply("r1", "run_command",
                                                           R"({"command":"touch cmd-ran"})"))
                      .delay_headers(std::chrono::seconds(2)));
  reply_text("left alone");
  reply_text(next);
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "run it");
  tmux->wait_for("正在生成 · 1s");
  return tmux;
}

void ChatTest::reply_call(const std::string& id, const std::string& name,
                          const nlohmann::json& args) {
  server_.enqueue(FakeReply::sse(sse::chat_tool_call_reply(id, name, args.dump())));
}

namespace {
// Each later match overwrites the earlier one, so the last message with that role wins. Non-string
// content is returned as its JSON dump, and placeholder text marks a missing request or message.
std::string last_content_of(const FakeModelServer& server, size_t n, const std::string& role) {
  auto reqs = server.requests();
  if (n >= reqs.size()) return "<no request>";
  auto body = reqs[n].json();
  std::string last = "<no " + role + " message>";
  for (const auto& m : body["messages"]) {
    if (m["role"] == role)
      last = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
  }
  return last;
}
}  // namespace

std::string ChatTest::user_text(size_t n) const {
  return last_content_of(server_, n, "user");
}

std::string ChatTest::tool_message(size_t n) const {
  return last_content_of(server_, n, "tool");
}

}  // namespace kavrin::test
