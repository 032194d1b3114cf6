/*
 * Runs one shell command for the run_command tool and turns its two output streams into the result
 * text. run_process feeds each read into Capture, which splits the bytes into lines per stream,
 * decodes any line that is not UTF-8, batches completed lines for the live channel and keeps only
 * the head of the plain or time-stamped text. capture.finish must run after run_process returns,
 * so that open lines are flushed before the result is built with truncate_output_head and
 * join_parts.
 */
#include "tools/run_command.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "base/utf8.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text_decode.h"

namespace kavrin::tools {

namespace {

using Clock = std::chrono::steady_clock;

// A partial line longer than this is taken as a line of its own, so a command that prints
// without line feeds cannot grow the buffer without bound.
constexpr size_t kMaxPartialLine = 64 * 1024;

// The first `cap` bytes of a text that is only ever appended to, and its full length.
struct HeadText {
  explicit HeadText(size_t cap) : cap(cap) {}
  size_t cap;
  std::string head;
  // Counts every appended byte, including those past cap, so truncation can report the full
  // length.
  size_t total = 0;
  bool full() const { return head.size() >= cap; }
  void append(std::string_view s) {
    total += s.size();
    // Example with cap 5: appending "abc" and then "defg" keeps "abcde" with total 7.
    if (head.size() < cap) head.append(s.data(), std::min(s.size(), cap - head.size()));
  }
};

// Counts the decimal digits of v, at least one: 0 and 9 give 1, and 1000 gives 4.
size_t digit_count(uint64_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Where each stream's bytes become lines: decoded, sent live, and kept as far as the result
// needs them. Called from the process's I/O thread, then once more to flush partial lines.
class Capture {
 public:
  // Each head keeps kCommandOutputLimit + 1 bytes, so truncate_output_head can tell whether the
  // byte at the limit starts a new character.
  Capture(bool stream_mode, const base::Sender<std::string>* live)
      : stream_mode_(stream_mode),
        live_(live),
        out_(kCommandOutputLimit + 1),
        err_(kCommandOutputLimit + 1),
        stamped_(kCommandOutputLimit + 1),
        start_(Clock::now()) {}

  // One read's bytes: the lines it completes go out live as one piece.
  void chunk(bool is_err, std::string_view data) {
    // Both the stdout and stderr callbacks come here; the lock keeps their lines, the stamped text
    // and the live batch in one arrival order.
    std::lock_guard lk(mu_);
    split(is_err, data);
    send_live();
  }

  void split(bool is_err, std::string_view data) {
    std::string& pending = is_err ? pending_err_ : pending_out_;
    while (!data.empty()) {
      const void* nl = std::memchr(data.data(), '\n', data.size());
      if (!nl) {
        pending.append(data);
        if (pending.size() > kMaxPartialLine) flush_long_partial(is_err, pending);
        return;
      }
      // len includes the line feed, so every complete line handed to line() ends with "\n".
      size_t len = static_cast<const char*>(nl) - data.data() + 1;
      // A line that lies whole in this read is passed as a view without copying; only a line begun
      // in an earlier read goes through pending.
      if (pending.empty()) {
        line(is_err, data.substr(0, len));
      } else {
        pending.append(data.substr(0, len));
        line(is_err, pending);
        pending.clear();
      }
      data.remove_prefix(len);
    }
  }

  // Lines still open when the streams ended are lines too.
  void finish() {
    std::lock_guard lk(mu_);
    // stdout's open line is emitted before stderr's, whichever of the two arrived last.
    if (!pending_out_.empty()) line(false, pending_out_);
    if (!pending_err_.empty()) line(true, pending_err_);
    pending_out_.clear();
    pending_err_.clear();
    send_live();
  }

  HeadText& out() { return out_; }
  HeadText& err() { return err_; }
  HeadText& stamped() { return stamped_; }

 private:
  void flush_long_partial(bool is_err, std::string& pending) {
    // Cut before a UTF-8 character that is not complete yet; it goes on in the next piece.
    size_t cut = pending.size();
    size_t i = cut;
    size_t back = 0;
    // Steps back over at most three continuation bytes to find the lead byte of the last
    // character.
    while (i > 0 && back < 3 && (static_cast<unsigned char>(pending[i - 1]) & 0xC0) == 0x80) {
      --i;
      ++back;
    }
    if (i > 0) {
      unsigned char lead = static_cast<unsigned char>(pending[i - 1]);
      size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // Example: pending ends with E2 82, two bytes of a three-byte character. back is 1 and need
      // 3 > 2, so the cut leaves those two bytes pending.
      if (need > back + 1) cut = i - 1;
    }
    // A cut of zero would emit nothing and keep pending just as long, so the whole buffer goes out
    // instead.
    if (cut == 0) cut = pending.size();
    line(is_err, std::string_view(pending).substr(0, cut));
    pending.erase(0, cut);
  }

  void line(bool is_err, std::string_view bytes) {
    std::string decoded;
    std::string_view text = bytes;
    // Each line is judged on its own: valid UTF-8 stays as it is, and anything else goes through
    // decode_console_output.
    if (!base::is_valid_utf8(bytes)) {
      decoded = decode_console_output(bytes);
      text = decoded;
    }
    // The live batch gets the decoded text before any cap, so live output is not cut at the result
    // limit.
    if (live_) live_batch_.append(text);
    if (!stream_mode_) {
      (is_err ? err_ : out_).append(text);
      return;
    }
    std::string_view sep = is_err ? " [stderr] " : " ";
    if (stamped_.full()) {
      // Only the length counts now; the stamp's width changes once in a thousand seconds, so
      // the clock is read every few thousand lines.
      if (counted_++ % 4096 == 0) {
        uint64_t secs = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count());
        // The stamp width is the digits of the seconds (at least three) plus seven for "[", ".",
        // three millisecond digits and "s]"; at 1234 s it is 11.
        stamp_width_ = std::max<size_t>(3, digit_count(secs)) + 7;
      }
      stamped_.total += stamp_width_ + sep.size() + text.size();
      return;
    }
    // Stamped pieces hold both streams in arrival order, each line behind the time elapsed since
    // Capture was built.
    std::string piece = format_elapsed_stamp(Clock::now() - start_);
    piece += sep;
    piece += text;
    stamped_.append(piece);
  }

  void send_live() {
    if (!live_ || live_batch_.empty()) return;
    live_->send(std::move(live_batch_));
    live_batch_.clear();
  }

  std::mutex mu_;
  std::string live_batch_;
  bool stream_mode_;
  const base::Sender<std::string>* live_;
  HeadText out_, err_, stamped_;
  std::string pending_out_, pending_err_;
  Clock::time_point start_;
  uint64_t counted_ = 0;
  size_t stamp_width_ = 10;
};

// Example: out "a\n" and err "b\n" give "a\n\n[stderr]\nb\n"; err alone gives "[stderr]\nb\n".
std::string join_parts(const std::string& out, const std::string& err) {
  std::string joined;
  if (!out.empty()) joined = out;
  if (!err.empty()) {
    if (!joined.empty()) joined += "\n";
    joined += "[stderr]\n";
    joined += err;
  }
  if (joined.empty()) return "(no output)";
  return joined;
}

}  // namespace

// Negative numbers, fractions and non-numbers fall back to 120, and 5000 becomes 3600.
uint64_t command_timeout_secs(const base::Json& args) {
  if (!args.is_object()) return kDefaultCommandTimeoutSecs;
  auto it = args.find("timeout_secs");
  if (it == args.end()) return kDefaultCommandTimeoutSecs;
  uint64_t v;
  if (it->is_number_unsigned()) {
    v = it->get<uint64_t>();
  } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
    v = static_cast<uint64_t>(it->get<int64_t>());
  } else {
    return kDefaultCommandTimeoutSecs;
  }
  return std::min(v, kMaxCommandTimeoutSecs);
}

std::string decode_console_output(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  auto starts = [&](std::string_view p) { return bytes.substr(0, p.size()) == p; };
  // A BOM is only looked for once the whole line has failed UTF-8 validation; the text after it is
  // still decoded lossily.
  if (bytes.size() >= 3 && starts("\xEF\xBB\xBF")) return base::lossy_utf8(bytes.substr(3));
  using platform::TextEncoding;
  if (bytes.size() >= 2 && starts("\xFF\xFE"))
    return platform::decode_text(TextEncoding::Utf16Le, bytes.substr(2));
  if (bytes.size() >= 2 && starts("\xFE\xFF"))
    return platform::decode_text(TextEncoding::Utf16Be, bytes.substr(2));
  return platform::decode_text(TextEncoding::Gbk, bytes);
}

std::string truncate_output_head(std::string_view head, size_t total, size_t limit) {
  // Within the limit, head holds the whole text.
  if (total <= limit) return std::string(head.substr(0, total));
  size_t cut = std::min(limit, head.size());
  // Example: limit 5, head "abcd" followed by é as C3 A9, total 7. head[5] is the continuation
  // byte A9, so cut backs off to 4 and the result is "abcd\n... [truncated at 4 bytes, total 7]".
  while (cut > 0 && cut < head.size() && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80)
    --cut;
  std::string out(head.substr(0, cut));
  out +=
      "\n... [truncated at " + std::to_string(cut) + " bytes, total " + std::to_string(total) + "]";
  return out;
}

std::string truncate_output(std::string_view text, size_t limit) {
  return truncate_output_head(text, text.size(), limit);
}

std::string join_command_output(std::string_view out, std::string_view err) {
  return join_parts(truncate_output(out, kCommandOutputLimit),
                    truncate_output(err, kCommandOutputLimit));
}

std::string format_elapsed_stamp(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) elapsed = {};
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - secs).count();
  char buf[48];
  // %3llu pads but never cuts: 1234.5 s prints as "[1234.500s]".
  std::snprintf(buf, sizeof buf, "[%3llu.%03llds]", static_cast<unsigned long long>(secs.count()),
                static_cast<long long>(ms));
  return buf;
}

base::Result<ToolResult> run_command_tool(const base::Json& args,
                                          const std::filesystem::path& work_dir,
                                          ToolRunContext context) {
  return run_command_tool(args, work_dir, std::move(context), RunCommandLimits{});
}

base::Result<ToolResult> run_command_tool(const base::Json& args,
                                          const std::filesystem::path& work_dir,
                                          ToolRunContext context, const RunCommandLimits& limits) {
  const base::Json* command = nullptr;
  if (args.is_object()) {
    auto it = args.find("command");
    if (it != args.end() && it->is_string()) command = &*it;
  }
  if (!command) return base::Error("Missing 'command' argument");
  uint64_t timeout_secs = command_timeout_secs(args);
  std::optional<std::string> input;
  bool stream = false;
  if (args.is_object()) {
    auto in = args.find("input");
    if (in != args.end() && in->is_string()) input = in->get<std::string>();
    auto st = args.find("stream");
    // Only a JSON true turns stream mode on; the string "true" or the number 1 does not.
    stream = st != args.end() && st->is_boolean() && st->get<bool>();
  }

  platform::ProcessSpec spec;
  spec.argv = platform::shell_argv(command->get<std::string>());
  spec.cwd = work_dir;
  // These variables make Python children write UTF-8, so their lines need no GBK decoding.
  spec.env = {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}};

  const base::Sender<std::string>* live =
      context.live_output && context.live_output->valid() ? &*context.live_output : nullptr;
  Capture capture(stream, live);
  platform::RunOptions run;
  run.stdin_data = std::move(input);
  run.timeout = std::chrono::seconds(timeout_secs);
  run.drain_limit = limits.drain;
  if (context.cancel) {
    auto flag = context.cancel;
    run.cancelled = [flag] { return flag->load(std::memory_order_relaxed); };
  }
  // capture is taken by reference, so run_process must have stopped calling these callbacks before
  // capture.finish and the reads of capture below.
  run.on_stdout = [&capture](std::string_view c) { capture.chunk(false, c); };
  run.on_stderr = [&capture](std::string_view c) { capture.chunk(true, c); };
  auto ran = platform::run_process(spec, std::move(run));
  if (!ran.ok()) return std::move(ran).error();
  capture.finish();

  bool timed_out = ran->end == platform::RunOutcome::End::TimedOut;
  bool cancelled = ran->end == platform::RunOutcome::End::Cancelled;
  // A timeout or cancellation has no exit status, so it reports -1.
  int exit_code = (timed_out || cancelled) ? -1 : ran->status.code_or_signal();
  std::string timeout_text = "Command timed out after " + std::to_string(timeout_secs) + " seconds";

  if (!stream) {
    // In plain mode, output captured before a timeout or cancellation is dropped along with the
    // error.
    if (cancelled) return base::Error("Command cancelled");
    if (timed_out) return base::Error(timeout_text);
    std::string joined = join_parts(
        truncate_output_head(capture.out().head, capture.out().total, kCommandOutputLimit),
        truncate_output_head(capture.err().head, capture.err().total, kCommandOutputLimit));
    if (exit_code == 0) return tool_result_success(std::move(joined));
    return tool_result_failure("Exit code " + std::to_string(exit_code) + "\n" + joined);
  }

  HeadText& text = capture.stamped();
  // Stream mode appends the reason to the stamped text, where it is counted in total even when the
  // head is full, and then returns a failure headed "Exit code -1".
  if (timed_out)
    text.append("\n\n[stderr]\n" + timeout_text + "\n");
  else if (cancelled)
    text.append("\n\n[stderr]\nCommand cancelled\n");
  std::string body = truncate_output_head(text.head, text.total, kCommandOutputLimit);
  if (body.empty()) body = "(no output)";
  if (exit_code == 0) return tool_result_success(std::move(body));
  return tool_result_failure("Exit code " + std::to_string(exit_code) + "\n" + body);
}

}  // namespace kavrin::tools
