/*
 * Shapes tool results before the model and the user see them. finish_tool_result appends an agent
 * hint to an error string, or to a failed or empty-output result, with the hint text chosen by
 * tool_failure_hint's keyword checks; cancelled results pass through untouched.
 * stopped_call_result and stopped_answer_text describe a stop by its cause. tool_output_to_result
 * reduces a result's JSON text to one display string, keeping the last 20000 bytes of output or
 * the first 2000 bytes of an error.
 */
#include "gate/result_finishing.h"

#include "base/utf8.h"

namespace kavrin::gate {

namespace {

using base::Json;

constexpr std::string_view kNoOutputHint =
    "\n\n[Agent hint] Command/tool returned no usable output. Retry with different arguments "
    "(for git: prefer git_diff / git_status), or verify the command. Do not assume success "
    "based on an empty result.";
constexpr std::string_view kStderrHint =
    "\n\n[Agent hint] The command's stderr was streamed live above. Read the error output, "
    "determine the root cause, and fix the issue before retrying. For missing tools: install "
    "them. For wrong paths: use find_path or list_directory.";

// Callers lower-case the haystack first, so needles must be written in lower case.
bool has(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// A missing or non-string output reads as empty, which finish_tool_result treats as no usable
// output.
std::string output_of(const Json& r) {
  auto it = r.find("output");
  if (it != r.end() && it->is_string()) return it->get<std::string>();
  return "";
}

// These are byte counts, moved to UTF-8 character boundaries before cutting.
constexpr size_t kOutputKeep = 20000;
constexpr size_t kErrorKeep = 2000;

}  // namespace

std::string tool_failure_hint(std::string_view tool, std::string_view text) {
  // The checks run in order and the first match wins: for example, "exit code 1: no such file"
  // gets the command-failure hint, not the path hint.
  std::string t = base::ascii_lower(text);
  if (has(t, "missing 'path'") || has(t, "missing \"path\""))
    return "Call `" + std::string(tool) +
           "` again with a required `path` relative to the working directory (example: "
           "`src/main.rs`). Do not continue as if the read succeeded.";
  if (has(t, "missing 'command'") || has(t, "missing \"command\""))
    return "Call `run_command` again with a non-empty `command` string.";
  if (has(t, "exit code") || has(t, "exited with") || has(t, "command failed")) {
    // Another tool whose program ended badly (a launched application) has no streamed stderr.
    if (tool != "run_command")
      return "`" + std::string(tool) +
             "` failed: the program it started ended with an error. Read its output above, "
             "identify the root cause, fix the call, and retry ONCE. Do NOT retry more than once "
             "without changing the approach.";
    return "run_command failed. Read the stderr output above, identify the root cause, fix the "
           "command, and retry ONCE. Do NOT retry more than once without changing the approach. "
           "Common fixes: missing dependency (install it), wrong path (check with "
           "list_directory), permission denied (use a different location).";
  }
  // Needs "error:" together with a build keyword, so a bare "error:" falls through to the later
  // checks.
  if (has(t, "error:") && (has(t, "compilation") || has(t, "build failed") || has(t, "cargo") ||
                           has(t, "npm err") || has(t, "rustc")))
    return "Build/compilation error detected. Read the error message, fix the source file "
           "referenced in the error, and retry the build ONCE. Focus on the FIRST error — later "
           "errors are often cascading.";
  if (has(t, "no such file") || has(t, "cannot find") || has(t, "not found"))
    return "File/path not found. Use find_path or list_directory to locate the correct path, "
           "then retry. Do not guess paths.";
  if (has(t, "connection refused") || has(t, "timeout") || has(t, "network") || has(t, "dns"))
    return "Network error — the service may be temporarily unavailable. Wait 2 seconds and "
           "retry ONCE. If it fails again, report the error to the user.";
  return "Fix the `" + std::string(tool) +
         "` call (arguments / path / command) and retry once. Do not ignore this failure.";
}

namespace {

// "... before this call finished." (`what`: "call", "answer"; `end`: "finished", "ran"),
// saying which stop it was.
std::string stopped_text(platform::StopCause cause, std::string_view what, std::string_view end) {
  // Termination and hang-up name the stop cause; any other cause reads as the user's Ctrl+C.
  bool ending = cause == platform::StopCause::Termination || cause == platform::StopCause::HangUp;
  return ending ? "Kavrin was stopped by " + platform::stop_cause_name(cause) + " before this " +
                      std::string(what) + " " + std::string(end) + "."
                : "The user stopped this " + std::string(what) + " (Ctrl+C) before it " +
                      std::string(end) + ".";
}

}  // namespace

Json stopped_call_result(platform::StopCause cause, StoppedAt at, std::string_view tool_text) {
  std::string message =
      stopped_text(cause, "call", at == StoppedAt::BeforeStart ? "ran" : "finished");
  // Whitespace-only tool text adds nothing; otherwise the trimmed text follows the message.
  if (!base::trim(tool_text).empty())
    message += " The tool reported:\n" + std::string(base::trim(tool_text));
  return Json{{"cancelled", true}, {"message", std::move(message)}};
}

std::string failed_result_text(const Json& result) {
  // A non-object gives empty text, and an "error" string takes precedence over "output".
  if (!result.is_object()) return "";
  if (auto it = result.find("error"); it != result.end() && it->is_string())
    return it->get<std::string>();
  return output_of(result);
}

std::string stopped_answer_text(platform::StopCause cause) {
  return stopped_text(cause, "answer", "finished");
}

Json finish_tool_result(std::string_view tool, Json r) {
  // A null result becomes an empty object and then goes on as a failure with empty output, because
  // "success" is absent.
  if (r.is_null()) r = Json::object();
  if (!r.is_object()) return r;  // the gate gives objects or null; anything else passes
  // A cancelled result passes through unchanged, without any hint.
  if (auto it = r.find("cancelled"); it != r.end() && it->is_boolean() && it->get<bool>()) return r;
  if (auto it = r.find("error"); it != r.end() && it->is_string()) {
    std::string e = it->get<std::string>();
    // An empty error string does not count as an error, so the result falls through to the success
    // and output checks.
    if (!e.empty()) {
      *it = e + "\n\n[Agent hint] " + tool_failure_hint(tool, e);
      return r;
    }
  }
  bool success = false;
  if (auto it = r.find("success"); it != r.end() && it->is_boolean()) success = it->get<bool>();
  std::string out = output_of(r);
  if (success) {
    std::string_view trimmed = base::trim(out);
    // Example: output "  No Output \n" trims to "No Output", which lower-cases to "no output" and
    // is unusable, so the output becomes "No Output" plus the no-output hint. Empty output becomes
    // "(no output)" plus the hint.
    bool usable =
        !trimmed.empty() && trimmed != "(no output)" && base::ascii_lower(trimmed) != "no output";
    if (!usable)
      r["output"] = (trimmed.empty() ? std::string("(no output)") : std::string(trimmed)) +
                    std::string(kNoOutputHint);
    return r;
  }
  // d replaces empty output with a fixed sentence for choosing the hint and for other tools' text.
  // run_command keeps its own output, which may be empty, followed by the stderr hint.
  std::string d = out.empty() ? std::string("Tool reported failure with empty output.") : out;
  std::string hint = tool_failure_hint(tool, d);
  if (tool == "run_command")
    r["output"] = out + std::string(kStderrHint) + "\n\n[Agent hint] " + hint;
  else
    r["output"] = d + "\n\n[Agent hint] " + hint;
  return r;
}

std::string tool_output_to_result(std::string_view result_json) {
  // The parse does not throw: invalid JSON or a non-object gives "Done".
  Json j = Json::parse(result_json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "Done";
  if (auto it = j.find("output"); it != j.end() && it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    if (s.size() <= kOutputKeep) return s;
    // Example: a 25000-byte output starts the cut at byte 5000, moved forward to a character
    // boundary, and the marker names how many bytes were dropped.
    size_t start = base::ceil_char_boundary(s, s.size() - kOutputKeep);
    return "[…前 " + std::to_string(start) + " 字节已省略]\n" + s.substr(start);
  }
  if (auto it = j.find("error"); it != j.end() && it->is_string()) {
    const std::string& e = it->get_ref<const std::string&>();
    // Errors keep their head, up to 2000 bytes, cut back to a character boundary.
    size_t end = e.size() <= kErrorKeep ? e.size() : base::floor_char_boundary(e, kErrorKeep);
    return "Error: " + e.substr(0, end);
  }
  // A refused call must not read as done, neither in the user's line nor for the model.
  if (auto it = j.find("cancelled"); it != j.end() && it->is_boolean() && it->get<bool>()) {
    auto m = j.find("message");
    // A missing or non-string message leaves just "Cancelled: ".
    return "Cancelled: " + (m != j.end() && m->is_string() ? m->get<std::string>() : "");
  }
  return "Done";
}

}  // namespace kavrin::gate
