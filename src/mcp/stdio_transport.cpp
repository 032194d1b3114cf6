/*
 * Runs an MCP server as a child process and speaks to it over its standard streams. The child's
 * I/O thread calls Shared's on_stdout and on_stderr. They split stdout into lines, parse each line
 * as a JSON object into a channel, and keep a short stderr tail, all under Shared's mutex. receive
 * reads the channel in short slices. Between slices it watches the oversized flag and the child's
 * exit, and turns either into a lasting closed_reason_. close ends the child in stages.
 */
#include "mcp/stdio_transport.h"

#include <cstdio>
#include <mutex>

#include "base/line_splitter.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "platform/process_group_term.h"
#include "platform/std_output.h"

namespace kavrin::mcp {

namespace {

// A server that streams this much without a line end is broken (or hostile).
constexpr size_t kMaxLineBytes = 64u << 20;
// Only the last 2048 bytes of stderr are kept, for the exit reason.
constexpr size_t kStderrTailBytes = 2048;
constexpr auto kPollSlice = std::chrono::milliseconds(50);

// Takes the last non-blank line of the tail: "warn\nfatal: x\n" gives "fatal: x", made valid UTF-8
// and stripped of terminal controls.
std::string last_line(const std::string& tail) {
  std::string_view t = base::trim(tail);
  size_t nl = t.rfind('\n');
  if (nl != std::string_view::npos) t = t.substr(nl + 1);
  return base::strip_terminal_controls(base::lossy_utf8(base::trim(t)));
}

}  // namespace

// Owned through shared_ptr by both the transport and the spawn callbacks. Its mutex guards the
// line splitter, the oversized flag and the stderr tail.
struct StdioTransport::Shared {
  std::mutex mu;
  base::LineSplitter lines;
  base::Sender<base::Json> tx;
  bool oversized = false;
  std::string stderr_tail;

  // Runs on the child's I/O thread.
  void on_stdout(std::string_view chunk) {
    std::lock_guard lk(mu);
    // Once the flag is set, further stdout is dropped. receive sees the flag, sets the closed
    // reason and kills the group.
    if (oversized) return;
    lines.feed(chunk, [&](std::string_view line) {
      // Lines ending in CRLF are accepted, and blank lines are skipped.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (base::trim(line).empty()) return;
      // The strict reader also bounds nesting, so a hostile line cannot exhaust the stack.
      auto msg = base::is_valid_utf8(line) ? base::parse_json(line)
                                           : base::parse_json(base::lossy_utf8(line));
      // Lines that fail to parse, and JSON that is not an object such as an array or a number, are
      // logged and skipped. The connection stays open.
      if (!msg.ok() || !msg->is_object()) {
        KLOG_DEBUG("kavrin::mcp_protocol", "MCP server wrote a line that is not a message");
        return;
      }
      tx.send(std::move(*msg));
    });
    // The check runs after feeding, so an unfinished line past 64 MiB sets the flag even though it
    // never completes.
    if (lines.pending_size() > kMaxLineBytes) oversized = true;
  }

  void on_stderr(std::string_view chunk) {
    // Our stderr gets a cleaned copy before the lock is taken, while the tail keeps the raw bytes
    // and is cleaned only in last_line.
    std::string clean = base::strip_terminal_controls(base::lossy_utf8(chunk));
    platform::write_stderr(clean);
    std::lock_guard lk(mu);
    stderr_tail.append(chunk);
    if (stderr_tail.size() > kStderrTailBytes)
      stderr_tail.erase(0, stderr_tail.size() - kStderrTailBytes);
  }
};

base::Result<std::unique_ptr<StdioTransport>> StdioTransport::start(const StdioCommand& command,
                                                                    const McpLimits& limits) {
  platform::ProcessSpec spec;
  spec.argv.push_back(command.program);
  spec.argv.insert(spec.argv.end(), command.args.begin(), command.args.end());
  if (command.cwd) spec.cwd = base::path_from_text(*command.cwd);
  // The process runner keeps Kavrin's own secrets from the server; its entry may set them.
  for (const auto& [k, v] : command.env) spec.env.emplace_back(k, v);
  spec.stdin_pipe = true;

  // Created with new because the constructor is private.
  std::unique_ptr<StdioTransport> t(new StdioTransport);
  t->exit_grace_ = limits.exit_grace;
  t->shared_ = std::make_shared<Shared>();
  auto [tx, rx] = base::make_channel<base::Json>();
  t->shared_->tx = std::move(tx);
  t->inbox_ = std::move(rx);
  // The callbacks capture their own copy, so Shared stays alive while the child's thread can still
  // call them.
  auto shared = t->shared_;
  auto child = platform::ChildProcess::spawn(
      spec, [shared](std::string_view c) { shared->on_stdout(c); },
      [shared](std::string_view c) { shared->on_stderr(c); });
  // On a spawn failure t is destroyed with no child, and its close returns at once.
  if (!child.ok()) return std::move(child).error();
  t->child_ = std::move(*child);
  return t;
}

StdioTransport::~StdioTransport() {
  close();
}

int StdioTransport::pid() const {
  return child_ ? child_->pid() : -1;
}

base::Result<void> StdioTransport::send(const base::Json& message,
                                        std::chrono::steady_clock::time_point) {
  // Once a closed reason is recorded, every send fails. The deadline is not used.
  if (!child_ || !closed_reason_.empty()) return base::Error("connection closed");
  std::string line = base::dump_json(message);
  line += '\n';
  if (!child_->write_stdin(line))
    return base::Error("connection closed: the server's input is closed");
  return base::ok();
}

bool StdioTransport::receive(Inbound& out, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // From here on, every call reports Closed with the recorded reason straight away.
    if (!closed_reason_.empty() || !child_) {
      out = Inbound{
          Inbound::Kind::Closed, {}, closed_reason_.empty() ? "connection closed" : closed_reason_};
      return true;
    }
    auto now = std::chrono::steady_clock::now();
    // Each wait lasts at most 50 ms or the time left, clamped at zero, so the oversized and exit
    // checks run between waits.
    auto slice = std::min<std::chrono::milliseconds>(
        kPollSlice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (slice.count() < 0) slice = std::chrono::milliseconds(0);
    base::Json msg;
    if (inbox_.recv_for(msg, slice) == base::RecvStatus::Ok) {
      out = Inbound{Inbound::Kind::Message, std::move(msg), {}};
      return true;
    }
    bool oversized;
    {
      std::lock_guard lk(shared_->mu);
      oversized = shared_->oversized;
    }
    if (oversized) {
      // The reason is recorded before the group is killed, so the next pass reports Closed with
      // it.
      closed_reason_ = "the server sent a message larger than 64 MiB";
      child_->kill_group();
      continue;
    }
    if (auto st = child_->try_status()) {
      // Whatever it wrote before exiting still counts.
      child_->wait_output_closed(std::chrono::milliseconds(200));
      if (auto m = inbox_.try_recv()) {
        out = Inbound{Inbound::Kind::Message, std::move(*m), {}};
        return true;
      }
      // For example, exit code 1 with "boom" last on stderr gives "connection closed: the server
      // exited with status 1 (boom)".
      std::string reason = st->signal
                               ? "the server was killed by signal " + std::to_string(st->signal)
                               : "the server exited with status " + std::to_string(st->code);
      std::string tail;
      {
        std::lock_guard lk(shared_->mu);
        tail = last_line(shared_->stderr_tail);
      }
      if (!tail.empty()) reason += " (" + tail + ")";
      closed_reason_ = "connection closed: " + reason;
      continue;
    }
    // The deadline is checked only after a wait, so a limit of zero still polls once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void StdioTransport::close() {
  if (!child_) return;
  // A polite end first: most servers exit when their input closes; then SIGTERM, and the
  // whole group is killed in any case, so nothing the server started stays behind.
  child_->close_stdin();
  // With the default 1000 ms grace, the server gets up to 500 ms after its input closes, then
  // SIGTERM and another 500 ms.
  if (!child_->try_status() && !child_->wait_for(exit_grace_ / 2)) {
    platform::terminate_process_group(child_->pid());
    child_->wait_for(exit_grace_ / 2);
  }
  // The group is killed even when the child has already exited, so processes it started are ended
  // too.
  child_->kill_group();
  child_.reset();
  // An earlier reason, such as the oversized message or the exit status, is kept.
  if (closed_reason_.empty()) closed_reason_ = "connection closed";
}

}  // namespace kavrin::mcp
