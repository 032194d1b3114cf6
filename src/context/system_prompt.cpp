/*
 * Assembles the system prompt in a fixed section order. First it gathers probe results: git status
 * runs on its own thread while the branch, project markers, rules files and project summary are
 * gathered. Then it appends the identity, an optional skill, the environment, memory, ignore
 * patterns, tools, fixed and project rules, communication, desktop guidance and user instructions.
 * Any section whose source is empty is left out.
 */
#include "context/system_prompt.h"

#include <algorithm>
#include <thread>

#include "base/path_text.h"
#include "base/text.h"
#include "base/time_util.h"
#include "base/utf8.h"
#include "config/session_slots.h"
#include "context/project_detection.h"
#include "context/prompt_texts.h"
#include "context/rules_loader.h"
#include "platform/env.h"
#include "tools/git_runner.h"
#include "tools/ignore_file.h"
#include "tools/memory_skill_text.h"

namespace kavrin::context {

using base::join;

namespace {

// A git that fails says so in the prompt rather than passing for a clean tree.
std::optional<std::string> git_branch(const tools::GitTree& tree, const ProbeOptions& o) {
  // A missing tree gives no branch line at all, while a failing git gives "(reason)" so the
  // failure shows in the prompt.
  if (!tree.found()) return std::nullopt;
  auto run = tools::run_git(tree, {"branch", "--show-current"}, {.timeout = o.time_limit});
  if (!run.ok()) return "(" + run.failure + ")";
  if (run.text.empty()) return std::nullopt;
  return std::move(run.text);
}

std::optional<std::string> git_status(const tools::GitTree& tree, const ProbeOptions& o) {
  // Only NotARepository skips status; every other tree kind still runs git, so a failure there
  // shows up as "(reason)".
  if (tree.kind == tools::GitTree::Kind::NotARepository) return std::nullopt;
  auto run =
      tools::run_git(tree, {"status", "--short"}, {.timeout = o.time_limit, .keep_leading = true});
  if (!run.ok()) return "(" + run.failure + ")";
  std::string out;
  int lines = 0;
  base::for_each_line(run.text, [&](std::string_view line) {
    if (lines) out += '\n';
    out += line;
    // The callback asks to stop after the 20th line, so at most 20 status lines reach the prompt.
    return ++lines < 20;
  });
  if (out.empty()) return std::nullopt;
  return out;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // The offset moves day 0 so that eras start on a March 1; the leap day then falls at the end of
  // each shifted year.
  z += 719468;
  // era counts 400-year cycles of 146097 days, rounding toward minus infinity for negative z.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Worked example: z = 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence d 1 and m 1,
  // and y becomes 1970 here.
  if (m <= 2) ++y;
}

}  // namespace

std::string format_prompt_time(int64_t secs) {
  // Seconds within the minute are truncated: 86399 prints as 1970-01-01 23:59 UTC.
  if (secs < 0) secs = 0;
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld UTC", static_cast<long long>(y), m,
                d, static_cast<long long>(rem / 3600), static_cast<long long>((rem % 3600) / 60));
  return buf;
}

std::string render_tool_parameters(const base::Json& schema) {
  if (!schema.is_object()) return "none";
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object() || props->empty()) return "none";
  std::vector<std::string> required;
  auto req = schema.find("required");
  if (req != schema.end() && req->is_array()) {
    for (const auto& r : *req)
      if (r.is_string()) required.push_back(r.get<std::string>());
  }
  std::string out;
  bool first = true;
  for (auto it = props->begin(); it != props->end(); ++it) {
    if (!first) out += ", ";
    first = false;
    out += it.key();
    // A linear lookup in the required list: properties {path:{type:string}, limit:{}} with
    // required ["path"] render as "limit?: any, path: string".
    if (std::find(required.begin(), required.end(), it.key()) == required.end()) out += "?";
    out += ": ";
    const base::Json& p = it.value();
    // A property that is not an object, or has no string "type", is rendered as "any".
    auto type = p.is_object() ? p.find("type") : p.end();
    if (p.is_object() && type != p.end() && type->is_string()) {
      out += type->get<std::string>();
    } else {
      out += "any";
    }
  }
  return out;
}

std::string build_system_prompt(const std::filesystem::path& work_dir,
                                const tools::ToolRegistry& registry,
                                const std::optional<std::string>& skill,
                                const SystemPromptOptions& options) {
  const std::string dir_text = base::lossy_utf8(base::path_text(work_dir));
  // The probes are child processes; status runs beside the rest so start-up waits for the
  // slowest one, not for their sum.
  const tools::GitTree tree = tools::find_git_tree(work_dir, {.timeout = options.probe.time_limit});
  std::optional<std::string> status;
  // status is captured by reference, so the explicit join below must come before status is read.
  std::jthread status_task([&] { status = git_status(tree, options.probe); });
  auto branch = git_branch(tree, options.probe);
  std::vector<std::string> markers = project_marker_labels(work_dir);
  auto rules = load_rules(work_dir);
  std::string summary =
      options.project_summary
          ? *options.project_summary
          : format_project_summary(detect_project_profile(work_dir, options.probe));
  status_task.join();
  std::string now = format_prompt_time(options.now_unix_seconds.value_or(base::unix_seconds()));

  std::string out;
  // The reserve only avoids early regrowth; larger prompts still grow as needed.
  out.reserve(16384);
  out += identity_text();
  if (skill) {
    out += "## Active Skill\n\n";
    out +=
        "The user has loaded the following Skill. Follow its steps carefully and use the "
        "referenced tools to complete the task.\n\n";
    out += *skill;
    out += "\n\n";
  }
  out += "## Environment\n";
  out += "- Working directory: " + dir_text + "\n";
  out +=
      "- All file creates/edits/deletes stay inside this working directory (relative paths "
      "only). Put generated project files here by default.\n";
  out += "- OS: " + platform::os_name() + " " + platform::machine_arch() + "\n";
  out += "- Current time: " + now + "\n";
  if (branch) out += "- Git branch: " + *branch + "\n";
  if (status) out += "- Git status: " + *status + "\n";
  if (!markers.empty()) out += "- Project type: " + join(markers, ", ") + "\n";
  if (!summary.empty()) out += summary + "\n";

  std::string memory = tools::read_memory_file(work_dir);
  std::string_view memory_trimmed = base::trim(memory);
  if (!memory_trimmed.empty()) {
    out += "## Workspace Memory\n\n";
    out +=
        "Notes saved by previous sessions in this workspace. Read them; update them with "
        "save_memory when you learn something reusable:\n\n";
    out += memory_trimmed;
    out += "\n\n";
  }
  auto ignore = tools::load_ignore_file(work_dir);
  if (!ignore.patterns.empty()) {
    out += "## Ignored Files\n\n";
    out += "工作区 .kavrinignore 声明以下路径不可读、不可搜索（read_file / 搜索工具会拒绝）：\n";
    out += join(tools::render_ignore_patterns(ignore.patterns), " · ");
    out += "\n\n";
  }
  // Adds an extra line feed before the tools heading, after whichever section came last.
  out += "\n";
  out += "## Available Tools\n\n";
  out += "You have access to these tools. Use them wisely:\n\n";
  auto defs = tools::tool_definitions(registry);
  for (const auto& d : defs) {
    out += "### " + d.name + "\n" + d.description +
           "\nParameters: " + render_tool_parameters(d.parameters) + "\n\n";
  }
  // The calling instructions appear only when the registry yields at least one tool.
  if (!defs.empty()) out += how_to_call_block();
  out += "## Rules\n\n";
  out += rules_block();
  out += "\n";
  // load_rules already returns nothing for text that trims to empty; the is_blank check also drops
  // any other blank value.
  if (rules && !base::is_blank(*rules)) {
    out += "## Project-Specific Rules\n\n";
    out += *rules;
    out += "\n\n";
  }
  out += "## Communication & Output\n\n";
  out += communication_block();
  // The desktop guidance is added only when some tool name starts with "desktop_".
  bool desktop = std::any_of(defs.begin(), defs.end(), [](const tools::ToolDefinition& d) {
    return d.name.starts_with("desktop_");
  });
  if (desktop) {
    out += "\n## Desktop Automation Guidelines\n\n";
    out += desktop_block();
  }
  std::vector<std::string> added = config::user_added_instructions();
  if (!added.empty()) {
    out += "\n## User-Added Instructions\n\n";
    // Each entry gets its own line feed, and the prompt ends after the last one.
    for (const auto& entry : added) {
      out += entry;
      out += "\n";
    }
  }
  return out;
}

}  // namespace kavrin::context
