// A one-shot run of the built binary against the scripted fake model service, in a temporary
// git repository with a private configuration directory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "kavrin_run.h"
#include "platform/process.h"
#include "support/fake_model_server.h"

namespace kavrin::test {

// A running binary whose stdout is read line by line while it runs and whose stdin is fed on
// demand.
class LiveRun {
 public:
  LiveRun(const KavrinHome& home, const std::vector<std::string>& args, const EnvList& env);
  bool started() const { return child_ != nullptr; }
  int pid() const { return child_ ? child_->pid() : -1; }
  // Waits for a stdout line that satisfies `match`, looking at lines not yet taken; the line,
  // or nullopt after `limit`.
  std::optional<std::string> next_line(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20));
  void write(const std::string& text);
  void close_stdin();
  // Exit status (-1 after the limit).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::vector<std::string> lines();
  std::string err();
  bool running();

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string partial_;
  std::vector<std::string> lines_;
  size_t taken_ = 0;
  std::string err_;
};

class OneshotTest : public ::testing::Test {
 protected:
  OneshotTest();

  EnvList env(const EnvList& extra = {}) const;
  KavrinResult run(const std::vector<std::string>& args, const EnvList& extra = {},
                   std::optional<std::string> stdin_data = std::nullopt) const;
  std::unique_ptr<LiveRun> start(const std::vector<std::string>& args,
                                 const EnvList& extra = {}) const;

  // The scripted replies.
  void reply_text(const std::string& text);
  void reply_call(const std::string& id, const std::string& name, const base::Json& args);
  // Every run: the model asks for `calls` (in one turn) until a tool message answers them, then
  // ends with "done".
  void reply_calls_every_run(const std::vector<sse::ToolCallSpec>& calls);

  // The user message of the first request.
  std::string first_task() const;
  // The tool's output as the tool message answering call `id` in the last request carries it.
  std::string tool_output(const std::string& id) const;

  std::filesystem::path work() const { return home_.work_dir(); }

  FakeModelServer server_;
  KavrinHome home_;
};

std::vector<std::string> split_lines(const std::string& text);
// Member names of a JSON object text, in written order.
std::vector<std::string> member_order(const std::string& object_text);

}  // namespace kavrin::test
