// The three code-search back ends of search_code: ripgrep, GNU grep, and a built-in walk for
// machines with neither. The pattern and the directory always reach the external programs
// after "-e" and "--", so no pattern can become an option (rg's --pre runs programs). Every
// back end leaves out the lines of files that the work dir's ignore file hides.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::tools {

inline constexpr size_t SEARCH_OUTPUT_LINE_LIMIT = 200;
inline constexpr size_t SEARCH_MATCH_LIMIT = 200;
inline constexpr size_t SEARCH_WALK_DEPTH_LIMIT = 15;
inline constexpr const char* NO_MATCHES_TEXT = "No matches found.";
// Closes an answer whose searcher could not read some entries of the tree.
inline constexpr const char* SEARCH_UNREADABLE_NOTE = "(some paths could not be read)";
inline constexpr size_t SEARCHER_MEMORY_LIMIT = size_t{256} << 20;
// The most of a hit's line that an answer shows, in bytes; a longer line is cut as it streams
// and says so (cut_hit_text).
inline constexpr size_t SEARCH_HIT_TEXT_LIMIT = 2000;
// What the built-in walk holds of one line to match it: a longer line is matched in windows
// of this size, each with the end of the one before as context.
inline constexpr size_t SEARCH_WALK_WINDOW_BYTES = size_t{1} << 20;
inline constexpr size_t SEARCH_WALK_WINDOW_CONTEXT = size_t{64} << 10;

// How a searcher read the pattern (for the answer's note).
inline constexpr const char* PATTERN_READ_PCRE = "a Perl-compatible regular expression";
// grep outside a UTF-8 locale reads bytes, and its classes know only ASCII.
inline constexpr const char* PATTERN_READ_PCRE_BYTES =
    "a Perl-compatible regular expression over bytes, \\w, \\d, \\s and \\b knowing only ASCII "
    "(the locale is not UTF-8)";
inline constexpr const char* PATTERN_READ_ERE = "an extended regular expression (ERE)";

struct SearchScope {
  // The searchers' current directory and the base of every shown path.
  std::filesystem::path work_dir;
  // The directory (or file) searched, as resolved by the tool.
  std::filesystem::path root;
  // The root as shown: work-dir-relative ("." for the work dir), or absolute outside it.
  std::string root_display;
  // Canonical directories that links may lead into during the built-in walk.
  std::vector<std::filesystem::path> link_roots;
  // The ignore file handed to rg (only when it holds patterns).
  std::optional<std::filesystem::path> ignore_file;
  // Whether a shown path (work-dir-relative, "/" separators) is hidden by the ignore file.
  std::function<bool(std::string_view)> is_ignored;
  const std::atomic<bool>* cancel = nullptr;
  // Limit for each external searcher; running past it counts as its failure.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  // Where the whole search ends (search_code sets it): each searcher gets what is left of it (at
  // most `timeout`) and keeps what it found until then, none starts once it has passed, and the
  // built-in walk stops there.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // rg reads every ignore file of the tree, and one that is a FIFO blocks it for good: rg is
  // stopped once it has neither read nor written for this long (a long search keeps reading,
  // so it runs to `timeout`). grep reads neither FIFOs nor links while it recurses.
  std::chrono::milliseconds rg_stall_limit{std::chrono::seconds(10)};
  // The memory each external searcher may take: an ignore file that links to /dev/zero would
  // otherwise make rg grow until the machine runs out.
  size_t memory_limit = SEARCHER_MEMORY_LIMIT;
  // Program names, looked up on PATH.
  std::string rg_program = "rg";
  std::string grep_program = "grep";
};

// rg's output (pattern read as rg's regular expression), or none when rg cannot run or ends
// with an error (status 2) having printed no match; matches printed before status 2 are kept,
// followed by SEARCH_UNREADABLE_NOTE. Status 1 (nothing found) gives NO_MATCHES_TEXT. When rg
// was stopped (its time limit, its memory bound, a signal) `stopped` says why ("rg went past
// its memory bound of 256 MB"); stopped by the scope's deadline (stopped_by_deadline), the
// matches it printed before are its output, none when it printed none. A `max_file_bytes`
// above 0 leaves out larger files and searches one file at a time, so no file can hold more
// than one line that size.
std::optional<std::string> search_with_rg(const SearchScope& scope, const std::string& pattern,
                                          std::string* stopped = nullptr,
                                          size_t max_file_bytes = 0);

// Whether a searcher's stop reason is its memory bound (a line too long to hold, or an ignore
// file without end).
bool stopped_by_memory(std::string_view stopped);

// Whether the scope's deadline has passed.
bool past_deadline(const SearchScope& scope);
// Whether a searcher's stop reason is the scope's deadline: its answer is then what it found
// before it (none when nothing), and the rest of the tree went unsearched.
bool stopped_by_deadline(std::string_view stopped);

// "1.5 s", "60 s": a limit as the answers say it.
std::string seconds_text(std::chrono::milliseconds limit);

// How grep's stop reason begins when a second search would have left out nothing and so did not
// run.
inline constexpr std::string_view GREP_NOT_RUN_AGAIN = "grep was not run again";

// grep -rn output, or none when grep cannot run or ends with an error having printed no match
// (matches before status 2 are kept as for rg); status 1 gives NO_MATCHES_TEXT; `stopped` and
// the scope's deadline as for rg. The pattern is read as Perl-compatible (-P, close to rg's
// dialect; its classes Unicode-aware in a UTF-8 locale), or as an extended one (-E) by a grep built
// without -P; `reading` gets which (PATTERN_READ_*). Hidden files and folders are left out as rg
// leaves them out, unless the searched path itself lies in one. A `max_file_bytes` above 0 leaves
// out the files larger than that below a directory root, found by a walk and given to grep by name
// (so smaller files of the same names are left out too), and `left_out` says which: none when there
// are too many names; with no such file found, grep is not run again (`stopped` then begins with
// GREP_NOT_RUN_AGAIN).
std::optional<std::string> search_with_grep(const SearchScope& scope, const std::string& pattern,
                                            std::string* stopped = nullptr,
                                            std::string* reading = nullptr,
                                            size_t max_file_bytes = 0,
                                            std::string* left_out = nullptr);

// The line that opens an answer that is not rg's: "(the search was stopped: <why>; the lines
// below are <whose>, the pattern read as <reading>; .gitignore files were not applied)", or
// with "rg could not answer" when nothing stopped it (it is missing, or refused the pattern).
// A `coverage` is added last ("; <coverage>"): what that searcher reads of the tree.
std::string fallback_note(const std::string& why, const std::string& whose,
                          const std::string& reading, const std::string& coverage = {});

// What the built-in walk reads of a tree, for its note: "it read only files ending in .rs,
// .py, …".
std::string builtin_search_coverage();

// Case-sensitive search of the files with a known source extension below the root (or of the
// root itself when it is a file), the pattern read as Kavrin's regular expressions are
// (base::TextPattern), or as plain text when it is not one (`reading` then says so, and why):
// "path:line: text" lines, at most SEARCH_MATCH_LIMIT then a truncation line. Files are read
// in pieces and lines held in windows, so neither a huge file nor an endless line is ever held
// whole. What it could not see closes the answer: the files it did not read (by name), lines
// too costly to match, and lines longer than a window, where a match longer than the context
// a window keeps is not seen. With files left unread, finding nothing says it was only in the
// files read. The walk stops at the scope's deadline and then says that what it had not
// reached was not searched.
std::string search_builtin(const SearchScope& scope, const std::string& pattern,
                           std::string* reading = nullptr);

// A hit's line as shown: whole when it fits SEARCH_HIT_TEXT_LIMIT; else its first bytes (at a
// character boundary) and "… [line cut at K of N bytes]". `head` is what was held of the line,
// `length` the whole line's length.
std::string cut_hit_text(std::string_view head, size_t length);

// At most SEARCH_OUTPUT_LINE_LIMIT lines: unchanged; more: the first ones and
// "\n... truncated at 200 lines (N total)".
std::string truncate_output_lines(std::string_view text);

// Opens the built-in walk's answer when it found nothing in the files it read but left others.
inline constexpr const char* NO_MATCHES_IN_READ_FILES_TEXT = "No matches found in the files read.";
// Whether the built-in walk reads a file of this name (by its extension).
bool is_searchable_file_name(std::string_view name);

}  // namespace kavrin::tools
