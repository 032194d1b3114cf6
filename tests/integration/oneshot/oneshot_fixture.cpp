/*
 * Runs the built binary in two ways: `run` waits for it to finish, while `LiveRun` keeps it
 * running with a stdin pipe and turns its stdout into lines as they arrive. Callbacks on the child
 * append to `lines_` under `mu_` and signal `cv_`, and `next_line` reads forward from a shared
 * cursor, so tests can react to one event before the next one exists. `OneshotTest` points the
 * binary at the fake model server, queues the scripted replies and reads back the requests it
 * received.
 */
#include "oneshot_fixture.h"

#include "base/json.h"

namespace kavrin::test {

// Both output callbacks lock `mu_`, the same mutex the readers use. Stdout collects in `partial_`
// until a newline arrives, so a line split across chunks is stored whole, and an unterminated tail
// never becomes a line.
LiveRun::LiveRun(const KavrinHome& home, const std::vector<std::string>& args, const EnvList& env) {
  platform::ProcessSpec spec;
  spec.argv = {kavrin_binary().string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = home.work_dir();
  spec.env = env;
  spec.stdin_pipe = true;
  auto child = platform::ChildProcess::spawn(
      spec,
      [this](std::string_view chunk) {
        std::lock_guard lk(mu_);
        partial_ += chunk;
        size_t nl;
        while ((nl = partial_.find('\n')) != std::string::npos) {
          lines_.push_back(partial_.substr(0, nl));
          partial_.erase(0, nl + 1);
        }
        cv_.notify_all();
      },
      [this](std::string_view chunk) {
        std::lock_guard lk(mu_);
        err_ += chunk;
      });
  // If spawn fails, `child_` stays null and `started()` reports false; tests assert on that first.
  if (child.ok()) child_ = std::move(child).value();
}

// `taken_` is one cursor shared by all calls, so lines skipped because they did not match are
// consumed for good. After `next_line(type_is("token"))`, a later search can never return an
// earlier token line.
std::optional<std::string> LiveRun::next_line(const std::function<bool(const std::string&)>& match,
                                              std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    while (taken_ < lines_.size()) {
      const std::string& line = lines_[taken_++];
      if (match(line)) return line;
    }
    // A wake that brings new lines loops back and rescans them. Nullopt comes only when the
    // deadline has passed and nothing new arrived.
    if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && taken_ >= lines_.size())
      return std::nullopt;
  }
}

void LiveRun::write(const std::string& text) {
  child_->write_stdin(text);
}
void LiveRun::close_stdin() {
  child_->close_stdin();
}

// After the exit status, it waits for output to close so that `lines()` also holds whatever the
// child wrote last.
int LiveRun::wait(std::chrono::milliseconds limit) {
  auto status = child_->wait_for(limit);
  if (!status) return -1;
  child_->wait_output_closed(std::chrono::seconds(5));
  return status->code_or_signal();
}

bool LiveRun::running() {
  return !child_->try_status().has_value();
}

std::vector<std::string> LiveRun::lines() {
  std::lock_guard lk(mu_);
  return lines_;
}

std::string LiveRun::err() {
  std::lock_guard lk(mu_);
  return err_;
}

// Makes the work directory a git repository; the result of `git init` is ignored.
OneshotTest::OneshotTest() {
  platform::ProcessSpec git;
  git.argv = {"git", "init", "-q", "."};
  git.cwd = home_.work_dir();
  (void)platform::run_capture(git, std::chrono::seconds(10));
}

// Builds the full environment for `start`: the home's own variables, a test API key, the fake
// server's URL, then the extras.
EnvList OneshotTest::env(const EnvList& extra) const {
  EnvList e = home_.env();
  e.emplace_back("KAVRIN_LLM_API_KEY", "sk-test");
  e.emplace_back("KAVRIN_LLM_API_BASE", server_.base_url());
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

KavrinResult OneshotTest::run(const std::vector<std::string>& args, const EnvList& extra,
                              std::optional<std::string> stdin_data) const {
  // Unlike `env`, this passes `KavrinHome::run` only the key, the base URL and the extras.
  EnvList e = {{"KAVRIN_LLM_API_KEY", "sk-test"}, {"KAVRIN_LLM_API_BASE", server_.base_url()}};
  e.insert(e.end(), extra.begin(), extra.end());
  return home_.run(args, e, std::move(stdin_data));
}

std::unique_ptr<LiveRun> OneshotTest::start(const std::vector<std::string>& args,
                                            const EnvList& extra) const {
  return std::make_unique<LiveRun>(home_, args, env(extra));
}

void OneshotTest::reply_text(const std::string& text) {
  server_.enqueue(FakeReply::sse(sse::chat_text_reply({text})));
}

void OneshotTest::reply_call(const std::string& id, const std::string& name,
                             const base::Json& args) {
  server_.enqueue(FakeReply::sse(sse::chat_tool_call_reply(id, name, args.dump())));
}

// Each request whose last message is a tool message gets "done"; any other request gets the calls
// again. So every run, including a sub-agent's, makes one round of calls and then stops.
void OneshotTest::reply_calls_every_run(const std::vector<sse::ToolCallSpec>& calls) {
  server_.set_responder([calls](const RecordedRequest& req) -> std::optional<FakeReply> {
    const auto messages = req.json()["messages"];
    if (!messages.empty() && messages.back().value("role", "") == "tool")
      return FakeReply::sse(sse::chat_text_reply({"done"}));
    return FakeReply::sse(sse::chat_tool_calls_reply(calls));
  });
}

// Looks only at the last recorded request. If a tool message's content parses as an object with
// "output", that field is returned; otherwise the raw content is.
std::string OneshotTest::tool_output(const std::string& id) const {
  auto reqs = server_.requests();
  if (reqs.empty()) return "<no request>";
  base::Json body = reqs.back().json();
  for (const auto& m : body["messages"]) {
    if (m.value("role", "") != "tool" || m.value("tool_call_id", "") != id) continue;
    base::Json result = base::Json::parse(m.value("content", ""), nullptr, false);
    if (result.is_object() && result.contains("output")) return result.value("output", "");
    return m.value("content", "");
  }
  return "<no tool message " + id + ">";
}

// Takes the first user message of the first request; content that is not a string comes back as
// its JSON dump.
std::string OneshotTest::first_task() const {
  auto reqs = server_.requests();
  if (reqs.empty()) return "<no request>";
  auto body = reqs[0].json();
  for (const auto& m : body["messages"]) {
    if (m["role"] == "user")
      return m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
  }
  return "<no user message>";
}

// A trailing newline adds no empty entry, so "a\n" gives {"a"}. Inner empty lines are kept:
// "a\n\nb" gives {"a", "", "b"}.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// `OrderedJson` keeps members in their written order, which is what lets tests check key order.
// Text that is not an object yields an empty vector.
std::vector<std::string> member_order(const std::string& object_text) {
  std::vector<std::string> out;
  auto parsed = base::OrderedJson::parse(object_text, nullptr, false);
  if (!parsed.is_object()) return out;
  for (const auto& [k, v] : parsed.items()) out.push_back(k);
  return out;
}

}  // namespace kavrin::test
