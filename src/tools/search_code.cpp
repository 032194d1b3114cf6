#include "tools/search_code.h"

#include <memory>
#include <system_error>

#include "base/utf8.h"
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

base::Result<ToolResult> search_code_tool(const base::Json& args, const PathToolPayload& payload,
                                          const std::atomic<bool>* cancel) {
  const std::string* pattern = string_arg(args, "pattern");
  if (!pattern) return base::Error("Missing 'pattern' argument");
  // An argument ends at its first NUL: the searchers would look for a shorter pattern (an
  // empty one matches every line).
  if (pattern->find('\0') != std::string::npos) return base::Error("Pattern contains a NUL byte");
  SearchScope scope = KV_TRY(search_scope_for(args, payload));
  scope.cancel = cancel;
  // A stopped searcher is no answer: neither "no matches" nor the next back end's.
  auto stopped = [&] { return cancel && cancel->load(); };
  auto cancelled = [] { return base::Error(std::string(SEARCH_CANCELLED_TEXT)); };
  // An answer that is not rg's says whose it is, why (rg was stopped, or could not answer) and
  // how that searcher read the pattern: the model learns what its "no matches" is worth.
  std::string why;
  auto note = [&](const std::string& reason) {
    if (!reason.empty()) why += (why.empty() ? "" : "; ") + reason;
  };
  std::string reason;
  if (auto out = search_with_rg(scope, *pattern, &reason))
    return tool_result_success(std::move(*out));
  if (stopped()) return cancelled();
  const bool rg_out_of_memory = stopped_by_memory(reason);
  note(reason);
  std::string reading;
  if (auto out = search_with_grep(scope, *pattern, &reason, &reading))
    return tool_result_success(fallback_note(why, "grep's", reading) + "\n" + *out);
  if (stopped()) return cancelled();
  const bool grep_out_of_memory = stopped_by_memory(reason);
  note(reason);
  // One file of a line longer than any bound holds (a few hundred MB packs into a small
  // clone) stops rg and grep wherever it lies. Each searches again without the files that
  // could hold such a line (rg one file at a time), rather than leaving the whole tree to the
  // walk.
  const size_t largest = scope.memory_limit / 8;
  const std::string without =
      " in a second search without files larger than " + std::to_string(largest >> 20) + " MB";
  if (rg_out_of_memory) {
    if (auto out = search_with_rg(scope, *pattern, &reason, largest)) {
      return tool_result_success("(the search was stopped: " + why +
                                 "; the lines below are rg's from a second search that left out "
                                 "every file larger than " +
                                 std::to_string(largest >> 20) + " MB)\n" + *out);
    }
    if (stopped()) return cancelled();
    if (!reason.empty()) note(reason + without);
  }
  if (grep_out_of_memory) {
    std::string left_out;
    if (auto out = search_with_grep(scope, *pattern, &reason, &reading, largest, &left_out)) {
      return tool_result_success(
          fallback_note(why, "grep's from a second search", reading, left_out) + "\n" + *out);
    }
    if (stopped()) return cancelled();
    if (!reason.empty()) note(reason + without);
  }
  std::string out = search_builtin(scope, *pattern, &reading);
  if (stopped()) return cancelled();
  return tool_result_success(
      fallback_note(why, "the built-in search's", reading, builtin_search_coverage()) + "\n" + out);
}

}  // namespace kavrin::tools
