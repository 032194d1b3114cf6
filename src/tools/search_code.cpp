#include "tools/search_code.h"

#include <memory>
#include <system_error>

#include "base/utf8.h"
#include "platform/env_knobs.h"
#include "tools/ignore_file.h"
#include "tools/paths.h"
#include "tools/tool_args.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

base::Result<SearchScope> search_scope_for(const base::Json& args, const PathToolPayload& payload) {
  const std::string* raw = string_arg(args, "path");
  const bool given = raw && !base::is_blank(*raw);
  const bool scoped = given && has_scoped_marker(args);
  fs::path dir = scoped ? KV_TRY(resolve_unscoped_path(payload.work_dir, *raw))
                        : KV_TRY(resolve_scoped_path(payload.roots(), given ? *raw : "."));

  SearchScope scope;
  scope.work_dir = payload.work_dir;
  scope.root = dir;
  scope.root_display = workspace_relative_path(payload.work_dir, dir);
  for (const auto& root : payload.roots()) {
    auto canonical = canonical_root(root);
    if (!canonical.ok()) continue;
    if (auto real = resolve_through_links(*canonical)) scope.link_roots.push_back(*real);
  }
  if (scoped) {
    if (auto real = resolve_through_links(dir)) scope.link_roots.push_back(*real);
  }
  auto rules = std::make_shared<IgnoreRules>(load_ignore_file(payload.work_dir));
  if (!rules->patterns.empty()) scope.ignore_file = rules->file_path;
  scope.is_ignored = [rules](std::string_view path) { return is_path_ignored(*rules, path); };
  return scope;
}

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The answer of a search the time limit cut short in `step`: why the steps before it gave no
// answer, what the step found until then (`found`, none for nothing) and whose lines they are,
// what was not searched and which steps did not run.
struct CutShort {
  std::string step;
  std::string whose;     // "rg's", "grep's from a second search", ...
  std::string reading;   // how the step read the pattern; empty for rg
  std::string coverage;  // what the step reads of a tree, when it says so
  std::vector<std::string> not_run;
  bool walk = false;  // the built-in walk, whose own answer says what it read
};

ToolResult cut_short_answer(const std::string& why, std::chrono::milliseconds limit,
                            const CutShort& cut, const std::optional<std::string>& found) {
  std::string note = "(the search was stopped: ";
  if (!why.empty()) note += why + "; ";
  note += cut.step + " was stopped at the search's time limit of " + seconds_text(limit);
  const bool walk = cut.walk;
  if (!walk) note += ", so the files it had not reached were not searched";
  if (!cut.not_run.empty()) note += "; " + listed(cut.not_run) + " did not run";
  const bool any = found && *found != NO_MATCHES_TEXT;
  if (any || walk) {
    note += "; the lines below are " + cut.whose + (walk ? "" : ", found before the stop");
  } else {
    note += "; " + cut.step + " found no match before the stop";
  }
  if (!cut.reading.empty()) {
    note += ", the pattern read as " + cut.reading + "; .gitignore files were not applied";
  }
  if (!cut.coverage.empty()) note += "; " + cut.coverage;
  note += ")";
  if (any || walk) note += "\n" + *found;
  return tool_result_success(std::move(note));
}

}  // namespace

base::Result<ToolResult> search_code_tool(const base::Json& args, const PathToolPayload& payload,
                                          const std::atomic<bool>* cancel) {
  const std::string* pattern = string_arg(args, "pattern");
  if (!pattern) return base::Error("Missing 'pattern' argument");
  // An argument ends at its first NUL: the searchers would look for a shorter pattern (an
  // empty one matches every line).
  if (pattern->find('\0') != std::string::npos) return base::Error("Pattern contains a NUL byte");
  SearchScope scope = KV_TRY(search_scope_for(args, payload));
  scope.cancel = cancel;
  return search_code_in(
      std::move(scope), *pattern,
      platform::env_millis(platform::kSearchTimeoutMs).value_or(SEARCH_TIME_LIMIT));
}

base::Result<ToolResult> search_code_in(SearchScope scope, const std::string& pattern,
                                        std::chrono::milliseconds time_limit) {
  scope.deadline = std::chrono::steady_clock::now() + time_limit;
  // A stopped searcher is no answer: neither "no matches" nor the next back end's.
  auto stopped = [&] { return scope.cancel && scope.cancel->load(); };
  auto cancelled = [] { return base::Error(std::string(SEARCH_CANCELLED_TEXT)); };
  // An answer that is not rg's says whose it is, why (rg was stopped, or could not answer) and
  // how that searcher read the pattern: the model learns what its "no matches" is worth.
  std::string why;
  auto note = [&](const std::string& reason) {
    if (!reason.empty()) why += (why.empty() ? "" : "; ") + reason;
  };
  const std::string walk_name = "the built-in search";
  std::string reason;
  auto rg = search_with_rg(scope, pattern, &reason);
  if (stopped()) return cancelled();
  if (stopped_by_deadline(reason))
    return cut_short_answer(why, time_limit, {"rg", "rg's", "", "", {"grep", walk_name}}, rg);
  if (rg) return tool_result_success(std::move(*rg));
  const bool rg_out_of_memory = stopped_by_memory(reason);
  note(reason);
  std::string reading;
  auto grep = search_with_grep(scope, pattern, &reason, &reading);
  if (stopped()) return cancelled();
  // One file of a line longer than any bound holds (a few hundred MB packs into a small
  // clone) stops rg and grep wherever it lies. Each searches again without the files that
  // could hold such a line (rg one file at a time), rather than leaving the whole tree to the
  // walk.
  const size_t largest = scope.memory_limit / 8;
  const std::string rg_again = "rg's second search";
  if (stopped_by_deadline(reason)) {
    std::vector<std::string> later;
    if (rg_out_of_memory) later.push_back(rg_again);
    later.push_back(walk_name);
    return cut_short_answer(why, time_limit, {"grep", "grep's", reading, "", later}, grep);
  }
  if (grep) return tool_result_success(fallback_note(why, "grep's", reading) + "\n" + *grep);
  const bool grep_out_of_memory = stopped_by_memory(reason);
  note(reason);
  const std::string without =
      " in a second search without files larger than " + std::to_string(largest >> 20) + " MB";
  if (rg_out_of_memory) {
    const std::string whose = "rg's from a second search that left out every file larger than " +
                              std::to_string(largest >> 20) + " MB";
    auto out = search_with_rg(scope, pattern, &reason, largest);
    if (stopped()) return cancelled();
    if (stopped_by_deadline(reason)) {
      std::vector<std::string> later;
      if (grep_out_of_memory) later.push_back("grep's second search");
      later.push_back(walk_name);
      return cut_short_answer(why, time_limit, {rg_again, whose, "", "", later}, out);
    }
    if (out)
      return tool_result_success("(the search was stopped: " + why + "; the lines below are " +
                                 whose + ")\n" + *out);
    if (!reason.empty()) note(reason + without);
  }
  if (grep_out_of_memory) {
    std::string left_out;
    auto out = search_with_grep(scope, pattern, &reason, &reading, largest, &left_out);
    if (stopped()) return cancelled();
    if (stopped_by_deadline(reason)) {
      return cut_short_answer(
          why, time_limit,
          {"grep's second search", "grep's from a second search", reading, left_out, {walk_name}},
          out);
    }
    if (out) {
      return tool_result_success(
          fallback_note(why, "grep's from a second search", reading, left_out) + "\n" + *out);
    }
    // A search that did not run says so itself.
    const bool ran = !reason.starts_with(GREP_NOT_RUN_AGAIN);
    if (!reason.empty()) note(ran ? reason + without : reason);
  }
  std::string out = search_builtin(scope, pattern, &reading);
  if (stopped()) return cancelled();
  if (past_deadline(scope)) {
    return cut_short_answer(
        why, time_limit,
        {walk_name, "the built-in search's", reading, builtin_search_coverage(), {}, true}, out);
  }
  return tool_result_success(
      fallback_note(why, "the built-in search's", reading, builtin_search_coverage()) + "\n" + out);
}

}  // namespace kavrin::tools
