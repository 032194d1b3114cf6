// What the model puts in tool calls: calls written as text against the real definitions, glob
// patterns, ignore patterns, allow-rule matching, the Windows path functions, MCP results and
// tool listings, root containment.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/text_tool_calls.h"
#include "base/json.h"
#include "gate/approval.h"
#include "mcp/tool_call.h"
#include "mcp/tool_listing.h"
#include "tools/glob.h"
#include "tools/ignore_file.h"
#include "tools/paths.h"
#include "tools/registry.h"
#include "tools/win_path.h"

using namespace kavrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t sel = data[0];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  // The input after the selector byte is split into two texts at the first NUL; with no NUL it is
  // cut in half, so "abcd" gives "ab" and "cd".
  size_t cut = in.find('\0');
  std::string_view a =
      cut == std::string_view::npos ? in.substr(0, in.size() / 2) : in.substr(0, cut);
  std::string_view b =
      cut == std::string_view::npos ? in.substr(in.size() / 2) : in.substr(cut + 1);
  // Static, so the default registry and its definitions are built once per process, rooted at the
  // system temporary directory, and shared by every input.
  static const auto defs = tools::tool_definitions(
      tools::build_default_tool_registry(std::filesystem::temp_directory_path()));
  // The selector byte modulo 7 picks one target group for this input.
  switch (sel % 7) {
    case 0: {
      agent::CollectedReply r;
      r.text = std::string(in);
      (void)agent::extract_text_tool_calls(std::move(r), defs);
      break;
    }
    case 1:
      // Only pairs under 300 bytes each reach the glob matcher.
      if (a.size() < 300 && b.size() < 300) (void)tools::glob_match(a, b);
      break;
    case 2: {
      tools::IgnoreRules rules;
      rules.patterns = tools::parse_ignore_patterns(a);
      (void)tools::is_path_ignored(rules, b);
      (void)tools::render_ignore_patterns(rules.patterns);
      break;
    }
    // The path rule is matched against the fixed work directory "/work/x".
    case 3:
      (void)gate::command_rule_covers(a, b);
      (void)gate::path_rule_covers(a, b, std::string_view("/work/x"));
      (void)gate::windows_rule_covers(a, b);
      break;
    case 4:
      (void)tools::winpath::render(tools::winpath::parse(a));
      (void)tools::winpath::normalize_lexically(a);
      (void)tools::winpath::join(a, b);
      (void)tools::winpath::is_component_prefix(a, b);
      (void)tools::winpath::strip_verbatim_prefix(a);
      break;
    case 5: {
      // The whole text, NUL included, is parsed as JSON; the MCP conversions run only when parsing
      // succeeds.
      auto j = base::parse_json(in);
      if (j.ok()) {
        (void)mcp::mcp_result_to_text(*j);
        (void)mcp::to_mcp_tool_info("srv", *j);
        (void)mcp::mcp_call_arguments(*j);
      }
      break;
    }
    // Only the first text is used, checked against fixed Unix-style roots.
    case 6:
      (void)tools::is_within_any_root(a, {"/work/x", "/tmp/y"});
      (void)tools::is_inside_workspace(a, std::string_view("/work/x"));
      break;
  }
  return 0;
}
