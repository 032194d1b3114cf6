/*
 * Tests how tool results are finished before they go back to the model. tool_failure_hint sorts
 * error text into hint classes, and finish_tool_result appends hints to failures and empty
 * outputs. tool_output_to_result turns a result JSON into short text, cutting on UTF-8 character
 * boundaries. failed_result_text and stopped_call_result build the cancelled result for a call
 * that a stop cut short. The constants pin hint texts exactly, and hint_class maps a hint back to
 * a label by its opening words so the table can name classes instead of whole hints.
 */
#include "gate/result_finishing.h"

#include <gtest/gtest.h>

#include "base/json.h"

using namespace kavrin::gate;
using kavrin::base::Json;

namespace {

// Appended to a successful result whose output is blank or says "no output" in any case.
const std::string kNoOutput =
    "\n\n[Agent hint] Command/tool returned no usable output. Retry with different arguments "
    "(for git: prefer git_diff / git_status), or verify the command. Do not assume success based "
    "on an empty result.";
// Appended only to failed run_command results, ahead of the general hint.
const std::string kStderr =
    "\n\n[Agent hint] The command's stderr was streamed live above. Read the error output, "
    "determine the root cause, and fix the issue before retrying. For missing tools: install "
    "them. For wrong paths: use find_path or list_directory.";
// The fallback hint for run_command, which names the tool inside backticks.
const std::string kHint7Run =
    "Fix the `run_command` call (arguments / path / command) and retry once. Do not ignore this "
    "failure.";

// The tool is always read_file, so the path, exit and fallback prefixes are checked with that
// name; "?" marks a hint that matches no known opening.
std::string hint_class(const std::string& text) {
  std::string h = tool_failure_hint("read_file", text);
  if (h.starts_with("Call `read_file` again with a required `path`")) return "path";
  if (h.starts_with("Call `run_command` again")) return "command";
  if (h.starts_with("`read_file` failed: the program it started ended with an error."))
    return "exit";
  if (h.starts_with("Build/compilation")) return "build";
  if (h.starts_with("File/path not found")) return "notfound";
  if (h.starts_with("Network error")) return "network";
  if (h ==
      "Fix the `read_file` call (arguments / path / command) and retry once. Do not ignore "
      "this failure.")
    return "other";
  return "?";
}

}  // namespace

TEST(FailureHint, Classes) {
  // Matching ignores case and quote style. "cannot find symbol" counts as not-found even after an
  // "error:" prefix, while other "error:" texts count as build. An npm error gets the fallback
  // hint.
  const std::pair<const char*, const char*> cases[] = {
      {"Missing 'path' argument", "path"},
      {"MISSING \"PATH\" argument", "path"},
      {"Missing 'command' argument", "command"},
      {"Exit code 2", "exit"},
      {"process exited with 1", "exit"},
      {"Command failed to complete: x", "exit"},
      {"error: cannot find symbol", "notfound"},
      {"error: build failed", "build"},
      {"Error: Cargo said no", "build"},
      {"NPM ERR! something", "other"},
      {"read addnsfile", "network"},
      {"Connection refused", "network"},
      {"No such file or directory", "notfound"},
      {"weird", "other"},
  };
  for (const auto& [text, cls] : cases) EXPECT_EQ(hint_class(text), cls) << text;
  // The exit class names the tool that failed; only run_command's points at streamed stderr.
  EXPECT_TRUE(tool_failure_hint("run_command", "Exit code 2").starts_with("run_command failed."));
  // A launch failure that reports an exit status falls in the exit class but must not steer the
  // model to run_command's stderr.
  std::string launch = tool_failure_hint(
      "desktop_app_launch", "Could not launch editor: pid 7 exited with status 1 after 2 ms");
  EXPECT_TRUE(launch.starts_with("`desktop_app_launch` failed: ")) << launch;
  EXPECT_EQ(launch.find("run_command"), std::string::npos) << launch;
  // The missing-path hint also warns against treating the read as done.
  EXPECT_NE(tool_failure_hint("read_file", "Missing 'path'")
                .find("Do not continue as if the read succeeded."),
            std::string::npos);
}

// Cancelled results pass unchanged, and errors get an "[Agent hint]" section. Blank output becomes
// "(no output)" plus the no-output hint, while "0" counts as real output. A failed run_command
// gets the stderr hint and then the fallback hint. A null result becomes a failure whose hint
// matches any unclassified text such as "x". Extra keys such as metrics are kept.
TEST(FinishToolResult, Table) {
  struct Case {
    const char* tool;
    Json in;
    Json want;
  } cases[] = {
      {"t", Json{{"cancelled", true}, {"message", "User denied the operation."}},
       Json{{"cancelled", true}, {"message", "User denied the operation."}}},
      {"t", Json{{"error", "Unknown tool: x"}},
       Json{{"error",
             "Unknown tool: x\n\n[Agent hint] " + tool_failure_hint("t", "Unknown tool: x")}}},
      {"t", Json{{"success", true}, {"output", "  \n"}},
       Json{{"success", true}, {"output", "(no output)" + kNoOutput}}},
      {"t", Json{{"success", true}, {"output", "No Output"}},
       Json{{"success", true}, {"output", "No Output" + kNoOutput}}},
      {"t", Json{{"success", true}, {"output", "0"}}, Json{{"success", true}, {"output", "0"}}},
      {"run_command", Json{{"success", false}, {"output", "boom"}},
       Json{{"success", false}, {"output", "boom" + kStderr + "\n\n[Agent hint] " + kHint7Run}}},
      {"t", Json(nullptr),
       Json{{"output", "Tool reported failure with empty output.\n\n[Agent hint] " +
                           tool_failure_hint("t", "x")}}},
      {"read_file",
       Json{{"success", false}, {"output", "Missing 'path' argument"}, {"metrics", {{"a", 1}}}},
       Json{{"success", false},
            {"metrics", {{"a", 1}}},
            {"output", "Missing 'path' argument\n\n[Agent hint] " +
                           tool_failure_hint("read_file", "Missing 'path' argument")}}},
  };
  for (const auto& c : cases) EXPECT_EQ(finish_tool_result(c.tool, c.in), c.want) << c.in.dump();
}

TEST(ToolOutputToResult, CutsOnCharacterBoundaries) {
  // Text that is not JSON, or JSON with no output, error or cancel fields, gives "Done"; output
  // wins over error.
  EXPECT_EQ(tool_output_to_result("not json"), "Done");
  EXPECT_EQ(tool_output_to_result(R"({"success":true})"), "Done");
  EXPECT_EQ(tool_output_to_result(R"({"output":"hi","error":"x"})"), "hi");
  EXPECT_EQ(tool_output_to_result(R"({"error":"bad"})"), "Error: bad");
  EXPECT_EQ(tool_output_to_result(R"({"cancelled":true,"message":"User denied the operation."})"),
            "Cancelled: User denied the operation.");

  // 20000 bytes of output pass unchanged; one byte more drops the head and prefixes a note giving
  // the dropped count, here 1.
  std::string exact(20000, 'a');
  EXPECT_EQ(tool_output_to_result(Json{{"output", exact}}.dump()), exact);
  std::string over = "b" + std::string(20000, 'a');
  EXPECT_EQ(tool_output_to_result(Json{{"output", over}}.dump()),
            "[…前 1 字节已省略]\n" + std::string(20000, 'a'));
  // The 20000th byte from the end falls inside a three-byte character: all of it is left out.
  std::string wide = "xx\u4e2d" + std::string(19998, 'a');
  // Worked numbers: 2 + 3 + 19998 = 20003 bytes. Keeping the last 20000 would begin one byte into
  // the character, so its other two bytes go too, and 5 bytes are dropped.
  EXPECT_EQ(tool_output_to_result(Json{{"output", wide}}.dump()),
            "[…前 5 字节已省略]\n" + std::string(19998, 'a'));

  // Error text keeps its head, about 2000 bytes: the 3-byte character plus 1997 'e' is exactly
  // 2000.
  std::string err(4999, 'e');
  err = "\u4e2d" + err;  // 5002 bytes
  std::string got = tool_output_to_result(Json{{"error", err}}.dump());
  EXPECT_EQ(got, "Error: \u4e2d" + std::string(1997, 'e'));
  // 1999 + 3 = 2002 bytes, and a cut at 2000 would split the character, so all of it is left out
  // and 1999 bytes remain.
  std::string err2 = std::string(1999, 'e') + "\u4e2d";
  EXPECT_EQ(tool_output_to_result(Json{{"error", err2}}.dump()),
            "Error: " + std::string(1999, 'e'));
}

// A call the stop cut short that failed says the stop first and keeps what the tool itself
// reported (a partial delete's count), whichever way its result carries it.
TEST(StoppedCallResult, KeepsTheToolsOwnTextAfterTheStops) {
  using kavrin::platform::StopCause;
  const Json partial = {
      {"error", "Failed to delete src: Permission denied; 12 entries inside it were deleted"}};
  EXPECT_EQ(failed_result_text(partial),
            "Failed to delete src: Permission denied; 12 entries inside it were deleted");
  // failed_result_text takes the error field, or else a failed result's output; null gives an
  // empty string.
  EXPECT_EQ(failed_result_text(Json{{"success", false}, {"output", "Exit code 3\nhalf"}}),
            "Exit code 3\nhalf");
  EXPECT_EQ(failed_result_text(nullptr), "");
  // An interrupt while running names Ctrl+C and appends the tool's own text after "The tool
  // reported:".
  EXPECT_EQ(
      stopped_call_result(StopCause::Interrupt, StoppedAt::WhileRunning,
                          failed_result_text(partial))
          .dump(),
      R"({"cancelled":true,"message":"The user stopped this call (Ctrl+C) before it finished. )"
      R"(The tool reported:\nFailed to delete src: Permission denied; 12 entries inside it were )"
      R"(deleted"})");
  // An empty text adds nothing; the cause is named as the system names it.
  EXPECT_EQ(stopped_call_result(StopCause::Termination, StoppedAt::WhileRunning, "  \n").dump(),
            Json({{"cancelled", true},
                  {"message", "Kavrin was stopped by " +
                                  kavrin::platform::stop_cause_name(StopCause::Termination) +
                                  " before this call finished."}})
                .dump());
  // BeforeStart says "before this call ran", whereas WhileRunning says "before this call
  // finished".
  EXPECT_EQ(stopped_call_result(StopCause::HangUp, StoppedAt::BeforeStart).dump(),
            Json({{"cancelled", true},
                  {"message", "Kavrin was stopped by " +
                                  kavrin::platform::stop_cause_name(StopCause::HangUp) +
                                  " before this call ran."}})
                .dump());
}
