#include "tools/search_backends.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/line_splitter.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tools/tree_walk.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Reads an external searcher's output as it streams: each line is put back into the
// "path:line:text" form (the searchers separate the path with NUL so that names holding ":"
// parse), lines of ignored files are dropped, the rest counted, and only the first ones kept.
class OutputCollector {
 public:
  OutputCollector(const SearchScope& scope, bool root_is_dir) : scope_(scope) {
    paths_in_lines_ = root_is_dir;
    std::error_code ec;
    fs::path canon = fs::canonical(scope.work_dir, ec);
    work_prefix_ = base::path_text(ec ? scope.work_dir : canon);
    while (work_prefix_.size() > 1 && work_prefix_.back() == '/') work_prefix_.pop_back();
    if (work_prefix_ != "/") work_prefix_ += '/';
    if (!root_is_dir) root_hidden_ = scope.is_ignored && scope.is_ignored(scope.root_display);
  }

  void feed(std::string_view chunk) {
    splitter_.feed(chunk, [this](std::string_view line) { take(line); });
  }

  void finish_input() {
    splitter_.finish([this](std::string_view line) { take(line); });
  }
  bool any() const { return total_ > 0; }

  std::string finish() {
    finish_input();
    if (total_ == 0) return NO_MATCHES_TEXT;
    std::string text;
    if (total_ <= SEARCH_OUTPUT_LINE_LIMIT) {
      for (const auto& line : kept_) {
        text += line;
        text += '\n';
      }
    } else {
      for (size_t i = 0; i < kept_.size(); ++i) {
        if (i) text += '\n';
        text += strip_cr(kept_[i]);
      }
      text += "\n... truncated at " + std::to_string(SEARCH_OUTPUT_LINE_LIMIT) + " lines (" +
              std::to_string(total_) + " total)";
    }
    return base::lossy_utf8(text);
  }

 private:
  std::string shown_path(std::string_view path) const {
    while (path.size() > 2 && path.substr(0, 2) == "./") path.remove_prefix(2);
    if (!path.empty() && path[0] == '/' && path.size() > work_prefix_.size() &&
        path.substr(0, work_prefix_.size()) == work_prefix_) {
      path.remove_prefix(work_prefix_.size());
    }
    return std::string(path);
  }

  void take(std::string_view line) {
    if (root_hidden_) return;
    std::string shown;
    if (paths_in_lines_) {
      // Every hit of a directory search names its file; a line without one is a piece of a
      // file name holding a line feed, whose file could not be checked against the rules.
      size_t nul = line.find('\0');
      if (nul == std::string_view::npos) return;
      std::string path = shown_path(line.substr(0, nul));
      if (scope_.is_ignored && scope_.is_ignored(base::lossy_utf8(path))) return;
      shown = std::move(path);
      shown += ':';
      shown.append(line.substr(nul + 1));
    } else {
      shown.assign(line);
    }
    ++total_;
    if (kept_.size() < SEARCH_OUTPUT_LINE_LIMIT) kept_.push_back(std::move(shown));
  }

  const SearchScope& scope_;
  bool paths_in_lines_ = true;
  bool root_hidden_ = false;
  std::string work_prefix_;
  base::LineSplitter splitter_;
  std::vector<std::string> kept_;
  size_t total_ = 0;
};

// The directory operand: the shown form when it names the same place relative to the work
// dir (so hits read "src/a.rs:3:..."), the full path otherwise.
std::string root_operand(const SearchScope& scope) {
  const std::string& shown = scope.root_display;
  if (!shown.empty() && shown.find("\xEF\xBF\xBD") == std::string::npos) {
    if (shown[0] == '/') return shown;
    std::error_code ec;
    if (fs::equivalent(scope.work_dir / base::path_from_text(shown), scope.root, ec)) return shown;
  }
  return base::path_text(scope.root);
}

enum class RunEnd { Output, NoMatch, Failed };

struct SearcherRun {
  RunEnd end = RunEnd::Failed;
  std::string text;
  std::string stopped;  // why the searcher was stopped, when it was
};

// The start of what a searcher wrote on its standard error: enough to tell a failed
// allocation from other errors.
class ErrorHead {
 public:
  void add(std::string_view chunk) {
    text_.append(chunk.substr(0, kKeep - std::min(kKeep, text_.size())));
  }
  bool says_memory() const {
    return text_.find("memory allocation") != std::string::npos ||
           text_.find("memory exhausted") != std::string::npos;
  }

 private:
  static constexpr size_t kKeep = 512;
  std::string text_;
};

std::string megabytes(size_t bytes) {
  return std::to_string(bytes >> 20) + " MB";
}

// Why a searcher that gave no answer was stopped; empty when it simply failed (it cannot run,
// the pattern is not its dialect) or the caller cancelled it.
std::string stop_reason(const std::string& name, const platform::RunOutcome& run,
                        std::chrono::milliseconds limit, size_t memory_limit,
                        const ErrorHead& err) {
  if (run.end == platform::RunOutcome::End::TimedOut) {
    auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
    std::string shown = std::to_string(seconds);
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') shown.pop_back();
    return name + " ran past its time limit of " + shown + " s";
  }
  if (run.end != platform::RunOutcome::End::Exited) return {};
  if (err.says_memory()) return name + " went past its memory bound of " + megabytes(memory_limit);
  if (run.status.signal)
    return name + " ended by signal " + std::to_string(run.status.signal) +
           " (its memory bound is " + megabytes(memory_limit) + ")";
  return {};
}

SearcherRun run_searcher(const SearchScope& scope, const std::string& name,
                         std::vector<std::string> argv, std::chrono::milliseconds limit) {
  std::error_code ec;
  const bool root_is_dir = fs::is_directory(scope.root, ec);
  OutputCollector collector(scope, root_is_dir);
  ErrorHead err;
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = scope.work_dir;
  spec.memory_limit = scope.memory_limit;
  platform::RunOptions options;
  options.timeout = limit;
  options.on_stdout = [&](std::string_view chunk) { collector.feed(chunk); };
  options.on_stderr = [&](std::string_view chunk) { err.add(chunk); };
  if (scope.cancel) options.cancelled = [c = scope.cancel] { return c->load(); };
  auto run = platform::run_process(spec, std::move(options));
  if (!run.ok()) return {};
  SearcherRun failed;
  failed.stopped = stop_reason(name, *run, limit, scope.memory_limit, err);
  if (run->end != platform::RunOutcome::End::Exited) return failed;
  if (run->status.success()) return {RunEnd::Output, collector.finish()};
  if (run->status.exited() && run->status.code == 1) return {RunEnd::NoMatch, NO_MATCHES_TEXT};
  // Status 2 also means that some entry could not be read while the rest was searched: what
  // was found is still the answer; only a searcher that printed nothing hands on.
  collector.finish_input();
  if (run->status.exited() && run->status.code == 2 && collector.any() && !err.says_memory()) {
    std::string text = collector.finish();
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += SEARCH_UNREADABLE_NOTE;
    return {RunEnd::Output, std::move(text)};
  }
  return failed;
}

constexpr std::array<std::string_view, 34> kSearchableExtensions = {
    "rs",  "py",  "js",    "ts",  "tsx",    "jsx", "go",   "java", "c",    "cpp", "h",    "hpp",
    "rb",  "php", "swift", "kt",  "scala",  "sh",  "bash", "toml", "yaml", "yml", "json", "md",
    "txt", "css", "html",  "vue", "svelte", "sql", "env",  "cfg",  "ini",  "csv"};

bool is_walk_skipped_name(std::string_view name) {
  return (!name.empty() && name[0] == '.') || name == "target" || name == "__pycache__" ||
         name == "node_modules";
}

// Appends "shown:N: line" for every line of `text` that holds `pattern`; false once the
// match cap is reached.
bool grep_text(std::string_view text, const std::string& pattern, const std::string& shown,
               std::vector<std::string>& matches) {
  auto add = [&](size_t line_no, std::string_view line) {
    matches.push_back(shown + ":" + std::to_string(line_no) + ": " + std::string(line));
    return matches.size() < SEARCH_MATCH_LIMIT;
  };
  if (pattern.find('\n') != std::string::npos) return true;  // no single line holds it
  if (pattern.empty()) {
    size_t line_no = 0;
    for (size_t start = 0; start < text.size();) {
      size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) nl = text.size();
      if (!add(++line_no, strip_cr(text.substr(start, nl - start)))) return false;
      start = nl + 1;
    }
    return true;
  }
  size_t line_no = 1;
  size_t counted_to = 0;
  size_t from = 0;
  while (from < text.size()) {
    size_t pos = text.find(pattern, from);
    if (pos == std::string_view::npos) break;
    line_no += std::count(text.begin() + counted_to, text.begin() + pos, '\n');
    counted_to = pos;
    size_t line_start = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    size_t line_end = text.find('\n', pos);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = strip_cr(text.substr(line_start, line_end - line_start));
    if (pos + pattern.size() <= line_start + line.size()) {
      if (!add(line_no, line)) return false;
      from = line_end + 1;
    } else {
      from = pos + 1;  // the hit ran into the line's CR; look further on the same line
    }
  }
  return true;
}

}  // namespace

std::string truncate_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(strip_cr(text.substr(start, nl - start)));
    start = nl + 1;
  }
  if (lines.size() <= SEARCH_OUTPUT_LINE_LIMIT) return std::string(text);
  std::string out;
  for (size_t i = 0; i < SEARCH_OUTPUT_LINE_LIMIT; ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  out += "\n... truncated at " + std::to_string(SEARCH_OUTPUT_LINE_LIMIT) + " lines (" +
         std::to_string(lines.size()) + " total)";
  return out;
}

bool is_searchable_file_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  return std::find(kSearchableExtensions.begin(), kSearchableExtensions.end(), ext) !=
         kSearchableExtensions.end();
}

std::string searcher_stopped_note(const std::string& why, const std::string& whose) {
  return "(the search was stopped: " + why + "; the lines below are " + whose + ")";
}

std::optional<std::string> search_with_rg(const SearchScope& scope, const std::string& pattern,
                                          std::string* stopped) {
  std::vector<std::string> argv = {scope.rg_program, "--no-config",   "--line-number",
                                   "--no-heading",   "--color=never", "--null"};
  if (scope.ignore_file) {
    argv.push_back("--ignore-file");
    std::error_code ec;
    fs::path file = fs::absolute(*scope.ignore_file, ec);  // rg runs in the work dir
    argv.push_back(base::path_text(ec ? *scope.ignore_file : file));
  }
  argv.insert(argv.end(), {"-e", pattern, "--", root_operand(scope)});
  SearcherRun run =
      run_searcher(scope, "rg", std::move(argv), std::min(scope.timeout, scope.rg_timeout));
  if (stopped) *stopped = run.stopped;
  if (run.end == RunEnd::Failed) return std::nullopt;
  return std::move(run.text);
}

std::optional<std::string> search_with_grep(const SearchScope& scope, const std::string& pattern,
                                            std::string* stopped) {
  std::vector<std::string> argv = {
      scope.grep_program, "-rn", "--color=never", "-Z", "-e", pattern, "--", root_operand(scope)};
  SearcherRun run = run_searcher(scope, "grep", std::move(argv), scope.timeout);
  if (stopped) *stopped = run.stopped;
  if (run.end == RunEnd::Failed) return std::nullopt;
  return std::move(run.text);
}

std::string search_builtin(const SearchScope& scope, const std::string& pattern) {
  std::vector<std::string> matches;
  bool capped = false;
  WalkOptions options;
  options.max_depth = SEARCH_WALK_DEPTH_LIMIT;
  options.skip_name = is_walk_skipped_name;
  options.is_ignored = scope.is_ignored;
  options.link_roots = scope.link_roots;
  options.cancel = scope.cancel;
  walk_tree(scope.root, scope.root_display, options,
            [&](const fs::path& path, const std::string& shown, bool regular) {
              if (!regular) return WalkStep::Continue;
              if (!is_searchable_file_name(base::path_text(path.filename())))
                return WalkStep::Continue;
              auto text = platform::read_file(path);
              if (!text.ok() || !base::is_valid_utf8(*text)) return WalkStep::Continue;
              if (!grep_text(*text, pattern, shown, matches)) {
                capped = true;
                return WalkStep::Stop;
              }
              return WalkStep::Continue;
            });
  if (matches.empty()) return NO_MATCHES_TEXT;
  std::string out;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (i) out += '\n';
    out += matches[i];
  }
  if (capped) out += "\n... truncated at " + std::to_string(SEARCH_MATCH_LIMIT) + " matches";
  return out;
}

}  // namespace kavrin::tools
