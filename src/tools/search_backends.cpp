#include "tools/search_backends.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <system_error>
#include <utility>

#include "base/line_splitter.h"
#include "base/path_text.h"
#include "base/text_pattern.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "tools/paths.h"
#include "tools/tree_walk.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// What the collector holds of one output line: the path and line number before the text,
// then the text up to where a hit is cut.
constexpr size_t kOutputLineHold = (size_t{64} << 10) + SEARCH_HIT_TEXT_LIMIT;

// "12:" at the start of a searcher's line (after the path): its length, 0 when absent.
size_t line_number_prefix(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  return i > 0 && i < rest.size() && rest[i] == ':' ? i + 1 : 0;
}

// Reads an external searcher's output as it streams: each line is put back into the
// "path:line:text" form (the searchers separate the path with NUL so that names holding ":"
// parse), lines of ignored files are dropped, the rest counted, and only the first ones kept,
// each cut to SEARCH_HIT_TEXT_LIMIT bytes of text while it streams.
class OutputCollector {
 public:
  OutputCollector(const SearchScope& scope, bool root_is_dir)
      : scope_(scope), splitter_(kOutputLineHold) {
    paths_in_lines_ = root_is_dir;
    std::error_code ec;
    fs::path canon = fs::canonical(scope.work_dir, ec);
    work_prefix_ = base::path_text(ec ? scope.work_dir : canon);
    while (work_prefix_.size() > 1 && work_prefix_.back() == '/') work_prefix_.pop_back();
    if (work_prefix_ != "/") work_prefix_ += '/';
    if (!root_is_dir) root_hidden_ = scope.is_ignored && scope.is_ignored(scope.root_display);
  }

  void feed(std::string_view chunk) {
    splitter_.feed(chunk, [this](std::string_view line, size_t length) { take(line, length); });
  }

  void finish_input() {
    splitter_.finish([this](std::string_view line, size_t length) { take(line, length); });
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

  // `line` is what the splitter held of a line of `length` bytes.
  void take(std::string_view line, size_t length) {
    if (root_hidden_) return;
    std::string shown;
    size_t rest_at = 0;
    if (paths_in_lines_) {
      // Every hit of a directory search names its file; a line without one is a piece of a
      // file name holding a line feed, whose file could not be checked against the rules.
      size_t nul = line.find('\0');
      if (nul == std::string_view::npos) return;
      std::string path = shown_path(line.substr(0, nul));
      if (scope_.is_ignored && scope_.is_ignored(base::lossy_utf8(path))) return;
      shown = std::move(path);
      shown += ':';
      rest_at = nul + 1;
    }
    ++total_;
    if (kept_.size() >= SEARCH_OUTPUT_LINE_LIMIT) return;
    std::string_view rest = line.substr(rest_at);
    size_t number = line_number_prefix(rest);
    shown.append(rest.substr(0, number));
    std::string_view text = rest.substr(number);
    size_t text_length = length - rest_at - number;
    if (text_length > SEARCH_HIT_TEXT_LIMIT) {
      shown += cut_hit_text(text, text_length);
    } else {
      shown.append(text);
    }
    kept_.push_back(std::move(shown));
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

// The start of what a searcher wrote on its standard error: enough to tell a failed
// allocation from other errors.
class ErrorHead {
 public:
  void add(std::string_view chunk) {
    text_.append(chunk.substr(0, kKeep - std::min(kKeep, text_.size())));
  }
  bool says(std::string_view words) const { return text_.find(words) != std::string::npos; }
  bool says_memory() const {
    return text_.find("memory allocation") != std::string::npos ||
           text_.find("memory exhausted") != std::string::npos;
  }

 private:
  static constexpr size_t kKeep = 512;
  std::string text_;
};

enum class RunEnd { Output, NoMatch, Failed };

struct SearcherRun {
  RunEnd end = RunEnd::Failed;
  std::string text;
  std::string stopped;  // why the searcher was stopped, when it was
  ErrorHead err;        // of a failed run
};

std::string megabytes(size_t bytes) {
  return std::to_string(bytes >> 20) + " MB";
}

// How a searcher's stop at the whole search's deadline is said, after its name.
constexpr const char kDeadlineStop[] = " was stopped at the search's time limit";

// Why a searcher that gave no answer was stopped; empty when it simply failed (it cannot run,
// the pattern is not its dialect) or the caller cancelled it.
std::string stop_reason(const std::string& name, const platform::RunOutcome& run,
                        std::chrono::milliseconds limit, bool limit_is_deadline,
                        std::optional<std::chrono::milliseconds> stall_limit, size_t memory_limit,
                        const ErrorHead& err) {
  if (run.end == platform::RunOutcome::End::TimedOut && limit_is_deadline)
    return name + kDeadlineStop;
  if (run.end == platform::RunOutcome::End::TimedOut)
    return name + " ran past its time limit of " + seconds_text(limit);
  if (run.end == platform::RunOutcome::End::Stalled && stall_limit)
    return name + " stalled: it read and wrote nothing for " + seconds_text(*stall_limit);
  if (run.end != platform::RunOutcome::End::Exited) return {};
  if (err.says_memory()) return name + " went past its memory bound of " + megabytes(memory_limit);
  if (run.status.signal)
    return name + " ended by signal " + std::to_string(run.status.signal) +
           " (its memory bound is " + megabytes(memory_limit) + ")";
  return {};
}

SearcherRun run_searcher(const SearchScope& scope, const std::string& name,
                         std::vector<std::string> argv,
                         std::optional<std::chrono::milliseconds> stall_limit = std::nullopt) {
  std::chrono::milliseconds limit = scope.timeout;
  bool limit_is_deadline = false;
  if (scope.deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *scope.deadline - std::chrono::steady_clock::now());
    if (left <= limit) {
      limit = left;
      limit_is_deadline = true;
    }
    // The whole search's time is spent: nothing more starts.
    if (limit <= std::chrono::milliseconds(0)) {
      SearcherRun none;
      none.stopped = name + kDeadlineStop;
      return none;
    }
  }
  std::error_code ec;
  const bool root_is_dir = fs::is_directory(scope.root, ec);
  OutputCollector collector(scope, root_is_dir);
  ErrorHead err;
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = scope.work_dir;
  spec.memory_limit = scope.memory_limit;
  // glibc gives each thread a heap arena that reserves 64 MB of address space: under the
  // bound, rg's eight threads would fail long before they use the memory (a few 5 MB lines).
  spec.env = {{"MALLOC_ARENA_MAX", "2"}};
  platform::RunOptions options;
  options.timeout = limit;
  options.stall_limit = stall_limit;
  options.on_stdout = [&](std::string_view chunk) { collector.feed(chunk); };
  options.on_stderr = [&](std::string_view chunk) { err.add(chunk); };
  if (scope.cancel) options.cancelled = [c = scope.cancel] { return c->load(); };
  auto run = platform::run_process(spec, std::move(options));
  if (!run.ok()) return {};
  SearcherRun failed;
  failed.stopped =
      stop_reason(name, *run, limit, limit_is_deadline, stall_limit, scope.memory_limit, err);
  failed.err = std::move(err);
  // Stopped where the whole search ends: what it found until then is all there is.
  if (stopped_by_deadline(failed.stopped)) {
    collector.finish_input();
    if (collector.any()) return {RunEnd::Output, collector.finish(), failed.stopped};
    return failed;
  }
  if (run->end != platform::RunOutcome::End::Exited) return failed;
  if (run->status.success()) return {RunEnd::Output, collector.finish()};
  if (run->status.exited() && run->status.code == 1) return {RunEnd::NoMatch, NO_MATCHES_TEXT};
  // Status 2 also means that some entry could not be read while the rest was searched: what
  // was found is still the answer; only a searcher that printed nothing hands on.
  collector.finish_input();
  if (run->status.exited() && run->status.code == 2 && collector.any() &&
      !failed.err.says_memory()) {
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

// A hidden file or folder's name, as rg and the walk leave them out ("." and ".." aside).
bool is_hidden_name(std::string_view name) {
  return name.size() > 1 && name[0] == '.' && name != "..";
}

bool is_walk_skipped_name(std::string_view name) {
  return is_hidden_name(name) || name == "target" || name == "__pycache__" ||
         name == "node_modules";
}

// Where a window of a long line may end: before a character that the next piece may
// complete (the last lead byte among the final three), so each window is checked and matched
// whole; invalid bytes end nowhere in particular.
size_t window_cut(std::string_view window, size_t from) {
  for (size_t back = 1; back <= 3 && back <= window.size() - from; ++back) {
    auto byte = static_cast<unsigned char>(window[window.size() - back]);
    if ((byte & 0xC0) != 0x80) return byte >= 0xC0 ? window.size() - back : window.size();
  }
  return window.size();
}

// Matches one file's lines as its pieces arrive. A line is held a window at a time (the end of
// the window before kept as context), and only its first SEARCH_HIT_TEXT_LIMIT bytes are kept
// for the hit; a file that is not UTF-8 gives no hits at all.
class LineMatcher {
 public:
  LineMatcher(const base::TextPattern& pattern, const std::string& shown,
              std::vector<std::string>& hits)
      : pattern_(pattern), shown_(shown), hits_(hits), first_hit_(hits.size()) {}

  // False once the file is done with: not UTF-8, or the hits are at their cap.
  bool feed(std::string_view piece) {
    while (!piece.empty() && !done_) {
      size_t nl = piece.find('\n');
      std::string_view part = piece.substr(0, nl);
      if (nl != std::string_view::npos && window_.empty() && length_ == 0 &&
          part.size() <= SEARCH_WALK_WINDOW_BYTES) {
        whole_line(part);  // most lines: matched where they lie, never copied
        piece.remove_prefix(nl + 1);
        continue;
      }
      while (!part.empty() && !done_) {
        size_t room = context_ + SEARCH_WALK_WINDOW_BYTES - window_.size();
        size_t take = std::min(room, part.size());
        add(part.substr(0, take));
        part.remove_prefix(take);
        if (window_.size() >= context_ + SEARCH_WALK_WINDOW_BYTES) flush(false);
      }
      if (nl == std::string_view::npos) break;
      if (!done_) flush(true);
      piece.remove_prefix(nl + 1);
    }
    return !done_;
  }
  // At the end of the file (a last line without "\n").
  void finish() {
    if (!done_ && (length_ > 0 || !window_.empty())) flush(true);
  }
  bool capped() const { return capped_; }
  size_t undecided() const { return undecided_; }
  // Lines matched a window at a time without a match found: one longer than the context a
  // window keeps would have gone unseen.
  size_t windowed() const { return windowed_; }

 private:
  void add(std::string_view bytes) {
    if (head_.size() < SEARCH_HIT_TEXT_LIMIT + 1)
      head_.append(bytes.substr(0, SEARCH_HIT_TEXT_LIMIT + 1 - head_.size()));
    length_ += bytes.size();
    window_.append(bytes);
  }

  // A line that lies whole in one piece.
  void whole_line(std::string_view line) {
    if (!base::is_valid_utf8(line)) {
      hits_.resize(first_hit_);
      done_ = true;
      return;
    }
    std::string_view subject = line;
    if (!subject.empty() && subject.back() == '\r') subject.remove_suffix(1);
    auto found = pattern_.matches_piece(subject, true, true);
    undecided_line_ = !found;
    matched_ = found.value_or(false);
    if (matched_) head_.assign(line.substr(0, SEARCH_HIT_TEXT_LIMIT + 1));
    length_ = line.size();
    end_line();
  }

  void flush(bool line_end) {
    size_t cut = line_end ? window_.size() : window_cut(window_, context_);
    if (!base::is_valid_utf8(std::string_view(window_).substr(context_, cut - context_))) {
      hits_.resize(first_hit_);  // not text: none of its lines count
      done_ = true;
      return;
    }
    std::string_view subject = std::string_view(window_).substr(0, cut);
    if (line_end && !subject.empty() && subject.back() == '\r') subject.remove_suffix(1);
    if (!matched_ && !undecided_line_) {
      auto found = pattern_.matches_piece(subject, line_start_, line_end);
      if (!found) undecided_line_ = true;
      matched_ = found.value_or(false);
    }
    if (line_end) {
      end_line();
      return;
    }
    size_t keep = base::ceil_char_boundary(
        subject, subject.size() - std::min(subject.size(), SEARCH_WALK_WINDOW_CONTEXT));
    window_.erase(0, keep);
    context_ = cut - keep;
    line_start_ = false;
  }

  void end_line() {
    ++line_no_;
    if (undecided_line_) {
      ++undecided_;
    } else if (!matched_ && !line_start_) {
      ++windowed_;
    }
    if (matched_) {
      size_t length = length_;
      std::string_view head = head_;
      if (length <= SEARCH_HIT_TEXT_LIMIT && head.ends_with('\r')) {
        head.remove_suffix(1);
        --length;
      }
      hits_.push_back(shown_ + ":" + std::to_string(line_no_) + ": " + cut_hit_text(head, length));
      if (hits_.size() >= SEARCH_MATCH_LIMIT) capped_ = done_ = true;
    }
    window_.clear();
    head_.clear();
    context_ = length_ = 0;
    line_start_ = true;
    matched_ = undecided_line_ = false;
  }

  const base::TextPattern& pattern_;
  const std::string& shown_;
  std::vector<std::string>& hits_;
  const size_t first_hit_;
  std::string window_;  // the current line's held bytes: context_ bytes already matched, then new
  size_t context_ = 0;
  std::string head_;   // the line's first bytes, for the hit
  size_t length_ = 0;  // the line's length so far
  size_t line_no_ = 0;
  bool line_start_ = true;
  bool matched_ = false;
  bool undecided_line_ = false;
  size_t undecided_ = 0;
  size_t windowed_ = 0;
  bool capped_ = false;
  bool done_ = false;
};

// Whether grep's locale, as the C library picks it from the environment, is UTF-8: only then
// does grep read the pattern and the files as UTF-8.
bool searcher_locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    auto value = platform::env_var(name);
    if (!value || value->empty()) continue;
    std::string lower = *value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// Whether a path names or lies in a hidden file or folder ("." and ".." aside).
bool has_hidden_component(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, end - start);
    if (is_hidden_name(part)) return true;
    start = end + 1;
  }
  return false;
}

std::string kib_or_mib(size_t bytes) {
  return bytes >= (size_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB"
                                    : std::to_string(bytes >> 10) + " KiB";
}

// How many names a walk's answer lists of the files it did not read.
constexpr size_t kUnreadNamesShown = 10;

// The files grep is to leave out in a second search, as it can leave out only by name.
struct LargeFiles {
  size_t count = 0;
  std::vector<std::string> shown;  // the first kUnreadNamesShown
  std::set<std::string> names;     // their file names
  size_t namesakes = 0;            // smaller files of the same names, left out with them
};

// The most file names grep is handed to leave out, and how deep it is followed to find them.
constexpr size_t kLargeNamesLimit = 64;
constexpr size_t kLargeFilesDepth = 64;

// Regular files larger than `max_bytes` below the root, where grep -r looks: none when there
// are more names than kLargeNamesLimit.
std::optional<LargeFiles> find_large_files(const SearchScope& scope, size_t max_bytes,
                                           bool skip_hidden) {
  WalkOptions options;
  options.max_depth = kLargeFilesDepth;
  if (skip_hidden) options.skip_name = is_hidden_name;
  options.link_roots = scope.link_roots;
  options.cancel = scope.cancel;
  options.deadline = scope.deadline;
  LargeFiles large;
  bool too_many = false;
  (void)walk_tree(scope.root, scope.root_display, options, [&](const WalkEntry& entry) {
    if (!entry.regular_file || entry.size <= max_bytes) return WalkStep::Continue;
    if (++large.count <= kUnreadNamesShown) large.shown.push_back(entry.display);
    large.names.insert(entry.name);
    too_many = large.names.size() > kLargeNamesLimit;
    return too_many ? WalkStep::Stop : WalkStep::Continue;
  });
  if (too_many) return std::nullopt;
  if (large.count == 0) return large;
  (void)walk_tree(scope.root, scope.root_display, options, [&](const WalkEntry& entry) {
    if (entry.regular_file && large.names.count(entry.name) && entry.size <= max_bytes)
      ++large.namesakes;
    return WalkStep::Continue;
  });
  return large;
}

// A file name as a glob of grep's --exclude that matches only that name.
std::string exact_glob(std::string_view name) {
  std::string glob;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') glob += '\\';
    glob += c;
  }
  return glob;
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

std::string cut_hit_text(std::string_view head, size_t length) {
  if (length <= SEARCH_HIT_TEXT_LIMIT && head.size() == length) return std::string(head);
  size_t keep = base::floor_char_boundary(head, std::min(head.size(), SEARCH_HIT_TEXT_LIMIT));
  return std::string(head.substr(0, keep)) + " … [line cut at " + std::to_string(keep) + " of " +
         std::to_string(length) + " bytes]";
}

std::string fallback_note(const std::string& why, const std::string& whose,
                          const std::string& reading, const std::string& coverage) {
  std::string lead = why.empty() ? "rg could not answer" : "the search was stopped: " + why;
  return "(" + lead + "; the lines below are " + whose + ", the pattern read as " + reading +
         "; .gitignore files were not applied" + (coverage.empty() ? "" : "; " + coverage) + ")";
}

std::string builtin_search_coverage() {
  std::string text = "it read only files ending in ";
  for (size_t i = 0; i < kSearchableExtensions.size(); ++i) {
    if (i) text += ", ";
    text += '.';
    text += kSearchableExtensions[i];
  }
  return text +
         ", outside hidden files and folders and folders named target, __pycache__ or "
         "node_modules";
}

bool stopped_by_memory(std::string_view stopped) {
  return stopped.find("memory bound") != std::string_view::npos;
}

bool past_deadline(const SearchScope& scope) {
  return scope.deadline && std::chrono::steady_clock::now() >= *scope.deadline;
}

bool stopped_by_deadline(std::string_view stopped) {
  return stopped.ends_with(kDeadlineStop);
}

std::string seconds_text(std::chrono::milliseconds limit) {
  auto value = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
  std::string shown = std::to_string(value);
  shown.erase(shown.find_last_not_of('0') + 1);
  if (shown.back() == '.') shown.pop_back();
  return shown + " s";
}

std::optional<std::string> search_with_rg(const SearchScope& scope, const std::string& pattern,
                                          std::string* stopped, size_t max_file_bytes) {
  // Without memory maps rg's work is all reads, which tell a search under way from one that
  // waits (rg_stall_limit); its expressions take linear time, so reads follow one another.
  std::vector<std::string> argv = {scope.rg_program, "--no-config", "--line-number", "--no-heading",
                                   "--color=never",  "--null",      "--no-mmap"};
  if (scope.ignore_file) {
    argv.push_back("--ignore-file");
    std::error_code ec;
    fs::path file = fs::absolute(*scope.ignore_file, ec);  // rg runs in the work dir
    argv.push_back(base::path_text(ec ? *scope.ignore_file : file));
  }
  if (max_file_bytes > 0) {
    argv.push_back("--max-filesize=" + std::to_string(max_file_bytes));
    argv.push_back("--threads=1");
  }
  argv.insert(argv.end(), {"-e", pattern, "--", root_operand(scope)});
  SearcherRun run = run_searcher(scope, "rg", std::move(argv), scope.rg_stall_limit);
  if (stopped) *stopped = run.stopped;
  if (run.end == RunEnd::Failed) return std::nullopt;
  return std::move(run.text);
}

std::optional<std::string> search_with_grep(const SearchScope& scope, const std::string& pattern,
                                            std::string* stopped, std::string* reading,
                                            size_t max_file_bytes, std::string* left_out) {
  if (stopped) stopped->clear();
  const std::string operand = root_operand(scope);
  std::vector<std::string> excluded;
  if (max_file_bytes > 0) {
    std::error_code ec;
    if (!fs::is_directory(scope.root, ec)) return std::nullopt;
    auto large = find_large_files(scope, max_file_bytes, !has_hidden_component(operand));
    if (!large) return std::nullopt;
    // With nothing to leave out grep would only read the tree as it did and stop again where
    // it stopped.
    if (large->count == 0 && !past_deadline(scope)) {
      if (stopped) {
        *stopped = std::string(GREP_NOT_RUN_AGAIN) + ", as no file larger than " +
                   megabytes(max_file_bytes) + " lay within " + std::to_string(kLargeFilesDepth) +
                   " folders of the search for it to leave out";
      }
      return std::nullopt;
    }
    for (const auto& name : large->names) excluded.push_back("--exclude=" + exact_glob(name));
    if (left_out) {
      std::string text = "it left out " + std::to_string(large->count) +
                         (large->count == 1 ? " file" : " files") + " larger than " +
                         megabytes(max_file_bytes);
      for (size_t i = 0; i < large->shown.size(); ++i)
        text += (i ? ", " : ": ") + base::lossy_utf8(large->shown[i]);
      if (large->count > large->shown.size())
        text += " and " + std::to_string(large->count - large->shown.size()) + " more";
      if (large->namesakes > 0) {
        text += ", and " + std::to_string(large->namesakes) +
                (large->namesakes == 1 ? " smaller file" : " smaller files") + " of the same names";
      }
      *left_out = std::move(text);
    }
  }
  // Without UCP grep's \w, \d, \s and \b know only ASCII, where rg's and the walk's know
  // Unicode; outside a UTF-8 locale grep reads bytes, and UCP would take them for Latin-1.
  const bool utf8 = searcher_locale_is_utf8();
  auto run_grep = [&](const char* dialect) {
    std::vector<std::string> argv = {scope.grep_program, dialect, "-rn", "--color=never", "-Z"};
    // rg leaves hidden files and folders out (.git among them). A glob of two characters or
    // more, as grep also tests it against the operand's last part: "." stays searched.
    if (!has_hidden_component(operand))
      argv.insert(argv.end(), {"--exclude=.?*", "--exclude-dir=.?*"});
    argv.insert(argv.end(), excluded.begin(), excluded.end());
    const bool pcre = std::string_view(dialect) == "-P";
    argv.insert(argv.end(), {"-e", pcre && utf8 ? "(*UCP)" + pattern : pattern, "--", operand});
    return run_searcher(scope, "grep", std::move(argv));
  };
  const char* read_as = utf8 ? PATTERN_READ_PCRE : PATTERN_READ_PCRE_BYTES;
  SearcherRun run = run_grep("-P");
  // A grep built without Perl patterns, or in a locale they do not support, says so and reads
  // nothing: the extended syntax is the nearest it has. Any other failure (the pattern is not
  // Perl's) hands on.
  if (run.end == RunEnd::Failed && run.stopped.empty() &&
      (run.err.says("Perl") || run.err.says("-P "))) {
    read_as = PATTERN_READ_ERE;
    run = run_grep("-E");
  }
  if (stopped) *stopped = run.stopped;
  if (reading) *reading = read_as;
  if (run.end == RunEnd::Failed) return std::nullopt;
  return std::move(run.text);
}

std::string search_builtin(const SearchScope& scope, const std::string& pattern,
                           std::string* reading) {
  auto compiled = base::TextPattern::compile(pattern);
  if (reading) {
    *reading = compiled.ok() ? PATTERN_READ_PCRE
                             : "plain text, as the built-in search could not read it as a "
                               "regular expression (" +
                                   compiled.error().message() +
                                   "), so finding nothing does not prove the text is absent";
  }
  if (!compiled.ok()) compiled = base::TextPattern::compile(pattern, true);
  if (!compiled.ok()) return NO_MATCHES_TEXT;
  const base::TextPattern& matcher = **compiled;
  std::vector<std::string> matches;
  bool capped = false;
  size_t undecided = 0;
  size_t windowed = 0;
  size_t unread = 0;
  std::vector<std::string> unread_names;
  bool read_failed = false;
  size_t files_read = 0;  // to their end
  using PieceReader = std::function<base::Result<void>(
      const std::function<bool(std::string_view piece)>& on_piece)>;
  auto search_file = [&](const std::string& shown, const PieceReader& read_pieces) {
    LineMatcher lines(matcher, shown, matches);
    auto read = read_pieces([&](std::string_view piece) {
      return !(scope.cancel && scope.cancel->load()) && !past_deadline(scope) && lines.feed(piece);
    });
    if (read.ok()) {
      lines.finish();
    } else {
      read_failed = true;
    }
    if (!past_deadline(scope)) ++files_read;
    undecided += lines.undecided();
    windowed += lines.windowed();
    if (lines.capped()) {
      capped = true;
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  };
  WalkOptions options;
  options.max_depth = SEARCH_WALK_DEPTH_LIMIT;
  options.skip_name = is_walk_skipped_name;
  options.is_ignored = scope.is_ignored;
  options.link_roots = scope.link_roots;
  options.cancel = scope.cancel;
  options.deadline = scope.deadline;
  std::error_code ec;
  if (fs::is_regular_file(scope.root, ec)) {
    // A file named by the caller is read whatever its name, checked on its descriptor to lie
    // in the root it resolved into (a folder on the way swapped since leads nowhere else).
    platform::RegularFileLimits limits;
    for (const auto& root : scope.link_roots)
      if (is_component_prefix(root, scope.root)) limits.within = root;
    if (!limits.within)
      return "(" + scope.root_display + " lies in no root of the search: nothing was read)";
    search_file(scope.root_display, [&](const auto& on_piece) {
      return platform::read_regular_file_pieces(scope.root, limits, on_piece);
    });
  } else if (!fs::is_directory(scope.root, ec)) {
    return "(" + scope.root_display + " is neither a regular file nor a folder: nothing was read)";
  } else {
    auto walked = walk_tree(scope.root, scope.root_display, options, [&](const WalkEntry& entry) {
      if (!entry.regular_file) return WalkStep::Continue;
      if (!is_searchable_file_name(entry.name)) {
        if (++unread <= kUnreadNamesShown) unread_names.push_back(entry.display);
        return WalkStep::Continue;
      }
      // Read from the folder the walk opened: a file is read as the entry it was (a link in
      // its place is refused), a link only to a file in the root its target lay in.
      platform::RegularFileLimits limits;
      if (entry.link_root) {
        limits.within = *entry.link_root;
      } else {
        limits.follow_link = false;
      }
      return search_file(entry.display, [&](const auto& on_piece) {
        return platform::read_regular_file_pieces(entry.folder, entry.name, limits, on_piece);
      });
    });
    // A folder that is no longer the one resolved was not searched: no "No matches" of it.
    if (!walked.ok())
      return "(" + scope.root_display + " could not be searched: " + walked.error().message() +
             "; nothing was read)";
  }
  // Cut short where the whole search ends: "No matches" is said only of what was read.
  const bool out_of_time = !capped && past_deadline(scope);
  std::string out;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (i) out += '\n';
    out += matches[i];
  }
  if (capped) out += "\n... truncated at " + std::to_string(SEARCH_MATCH_LIMIT) + " matches";
  if (out.empty())
    out = unread > 0 || out_of_time ? NO_MATCHES_IN_READ_FILES_TEXT : NO_MATCHES_TEXT;
  if (out_of_time) {
    out += "\n(the search's time limit stopped the walk after " + std::to_string(files_read) +
           (files_read == 1 ? " file" : " files") +
           " read: the files and folders it had not reached were not searched)";
  }
  auto lines = [](size_t n) { return std::to_string(n) + (n == 1 ? " line was" : " lines were"); };
  if (undecided > 0)
    out += "\n(" + lines(undecided) + " too costly to match to the end; they may hold matches)";
  if (windowed > 0) {
    out += "\n(" + lines(windowed) + " longer than " + kib_or_mib(SEARCH_WALK_WINDOW_BYTES) +
           " and matched a piece at a time: a match longer than " +
           kib_or_mib(SEARCH_WALK_WINDOW_CONTEXT) + " there would not be seen)";
  }
  if (unread > 0) {
    out += "\n(" + std::to_string(unread) + (unread == 1 ? " file was" : " files were") +
           " not read, as no listed extension ends " +
           (unread == 1 ? "its name: " : "their names: ");
    for (size_t i = 0; i < unread_names.size(); ++i) out += (i ? ", " : "") + unread_names[i];
    if (unread > unread_names.size())
      out += " and " + std::to_string(unread - unread_names.size()) + " more";
    out += ")";
  }
  if (read_failed) out += "\n" + std::string(SEARCH_UNREADABLE_NOTE);
  return out;
}

}  // namespace kavrin::tools
