/*
 * Keeps one process-wide logger configuration behind a mutex and turns each event into a single
 * line of text. install_logger swaps the configuration and caches the filter's highest level in an
 * atomic, so log_enabled can turn most calls away without locking before it asks the full filter.
 * log_event copies what it needs under the lock, formats outside it, and locks again only to
 * write. LogSpan pushes a name and its formatted fields onto a per-thread stack, which every line
 * from that thread prints before its message.
 */
#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/terminal_text.h"
#include "base/utf8.h"

namespace kavrin::base {

namespace {

// Case-insensitive, so "WARN" and "Warn" both give Warn; any other word, "warning" included, gives
// nullopt.
std::optional<LogLevel> parse_level(std::string_view s) {
  std::string l = ascii_lower(s);
  if (l == "off") return LogLevel::Off;
  if (l == "error") return LogLevel::Error;
  if (l == "warn") return LogLevel::Warn;
  if (l == "info") return LogLevel::Info;
  if (l == "debug") return LogLevel::Debug;
  if (l == "trace") return LogLevel::Trace;
  return std::nullopt;
}

// A target is a non-empty run of ASCII letters, digits, '_', ':' and '-': "kavrin::llm" passes,
// while "a.b" and "a b" fail.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool okc = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '-';
    if (!okc) return false;
  }
  return true;
}

// The mutex guards the configuration and also serialises the writes in log_event, so lines from
// different threads never interleave.
struct State {
  std::mutex mu;
  LoggerConfig config;
};

State& state() {
  static State s;
  return s;
}

// The highest level any directive enables, stored by install_logger. It starts at Info to match
// the default single(Info) filter.
std::atomic<int> g_max_level{static_cast<int>(LogLevel::Info)};

struct SpanEntry {
  std::string name;
  std::string fields;
};
// The spans entered on this thread, made by the first and deleted by the last. A pointer and no
// vector: with mingw-w64 a thread_local that has a destructor may be destroyed after its thread's
// storage was freed (and reused), which corrupts the heap when the thread ends.
thread_local std::vector<SpanEntry>* t_spans = nullptr;

// Five characters each, so messages line up. Off and any other value get five spaces.
const char* level_text(LogLevel l) {
  switch (l) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return " WARN";
    case LogLevel::Info:
      return " INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
    default:
      return "     ";
  }
}

// The log's own colours: base lies below render, so render::sgr cannot serve it without a
// dependency pointing up.
const char* level_color(LogLevel l) {
  switch (l) {
    case LogLevel::Error:
      return "\x1b[31m";
    case LogLevel::Warn:
      return "\x1b[33m";
    case LogLevel::Info:
      return "\x1b[32m";
    case LogLevel::Debug:
      return "\x1b[34m";
    case LogLevel::Trace:
      return "\x1b[35m";
    default:
      return "";
  }
}

// Field values and messages may carry what a server, a model or a file sent: control
// characters are written as escapes, so a log line stays one line and never drives the
// terminal.
void append_log_text(std::string& out, std::string_view text) {
  append_visible_text(out, text, VisibleForm::Line);
}

// Fields are joined by spaces, with names and values escaped alike and not quoted:
// {"a","1"},{"b","x"} gives "a=1 b=x". An empty list gives "".
std::string format_fields(std::initializer_list<LogField> fields) {
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += ' ';
    append_log_text(out, f.name);
    out += '=';
    append_log_text(out, f.value);
  }
  return out;
}

}  // namespace

// Splits on commas, trims each part and skips empty parts, so "info,,debug" and a trailing comma
// are accepted. A bare level is global, a bare target is enabled at Trace, and "t=l" sets that
// target. Any unreadable part rejects the whole text. Empty text gives no directives, which
// enables nothing.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter f;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view part = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    part = trim(part);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto lvl = parse_level(part)) {
          f.directives_.push_back({"", *lvl});
        } else if (valid_target(part)) {
          f.directives_.push_back({std::string(part), LogLevel::Trace});
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = trim(part.substr(0, eq));
        auto lvl = parse_level(trim(part.substr(eq + 1)));
        if (!lvl || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *lvl});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return f;
}

LogFilter LogFilter::single(LogLevel level) {
  LogFilter f;
  f.directives_.push_back({"", level});
  return f;
}

// A directive matches the whole target or a prefix that ends at "::": "kavrin" matches
// "kavrin::llm" but not "kavrinx". On equal length the later directive wins (>=), so "info,debug"
// acts as Debug. If no directive matches, the event is disabled.
bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  // The most specific matching directive decides.
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    bool match = d.target.empty() ||
                 (starts_with(target, d.target) &&
                  (target.size() == d.target.size() || target.substr(d.target.size(), 2) == "::"));
    if (!match) continue;
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  if (!best) return false;
  // Lower numbers are more severe. With a Warn directive, Error (1) passes and Info (3) does not.
  return static_cast<int>(level) <= static_cast<int>(best->level);
}

// Only an upper bound: "kavrin::llm=debug,warn" gives Debug even though other targets stop at
// Warn, so log_enabled must still ask the filter.
LogLevel LogFilter::max_level() const {
  LogLevel m = LogLevel::Off;
  for (const auto& d : directives_)
    if (static_cast<int>(d.level) > static_cast<int>(m)) m = d.level;
  return m;
}

LoggerConfig logger_config_from_env(bool verbose) {
  LoggerConfig c;
  const char* f = std::getenv("KAVRIN_LOG");
  std::optional<LogFilter> parsed;
  // If KAVRIN_LOG is unset, not valid UTF-8 or unparsable, the filter falls back to one global
  // level: Debug when verbose, otherwise Info.
  if (f && is_valid_utf8(f)) parsed = LogFilter::parse(f);
  c.filter = parsed ? *parsed : LogFilter::single(verbose ? LogLevel::Debug : LogLevel::Info);
  return c;
}

LoggerConfig install_logger(const LoggerConfig& config) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  LoggerConfig before = std::exchange(s.config, config);
  g_max_level.store(static_cast<int>(config.filter.max_level()));
  return before;
}

bool log_enabled(LogLevel level, std::string_view target) {
  // Turns calls away without the mutex; a call that passes is still decided by the full filter
  // under the lock.
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  auto& s = state();
  std::lock_guard lk(s.mu);
  return s.config.filter.enabled(level, target);
}

namespace {

// The record after its level: this thread's spans, the message and the fields.
std::string log_record_text(std::string_view message, std::initializer_list<LogField> fields,
                            bool color) {
  std::string line;
  // Stands in when no span is open on this thread, since t_spans is null then.
  const std::vector<SpanEntry> no_spans;
  const auto& spans = t_spans ? *t_spans : no_spans;
  // Spans print outermost first, each as "name{fields}:", for example "req{id=7}:step:". One space
  // then separates them from the message.
  for (const auto& sp : spans) {
    if (color) line += "\x1b[1m";
    line += sp.name;
    if (color) line += "\x1b[0m";
    if (!sp.fields.empty()) {
      line += color ? "\x1b[1m{\x1b[0m" : "{";
      line += sp.fields;
      line += color ? "\x1b[1m}\x1b[0m" : "}";
    }
    line += color ? "\x1b[2m:\x1b[0m" : ":";
  }
  if (!spans.empty()) line += ' ';
  append_log_text(line, message);
  std::string f = format_fields(fields);
  if (!f.empty()) {
    line += ' ';
    line += f;
  }
  return line;
}

}  // namespace

// With no spans and no colour, Info "started" with field n=2 gives " INFO started n=2\n".
std::string format_log_line(LogLevel level, std::string_view message,
                            std::initializer_list<LogField> fields, bool color) {
  std::string line;
  if (color) line += level_color(level);
  line += level_text(level);
  if (color) line += "\x1b[0m";
  line += ' ';
  line += log_record_text(message, fields, color);
  line += '\n';
  return line;
}

// The route, colour and writer are copied under the lock so the line is built without holding it.
// The lock is taken again around the write, so route callbacks and standard_error run while
// holding it; a callback that logs through here would block on the same mutex.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  auto& s = state();
  bool color;
  std::optional<LogRoute> route;
  std::function<void(std::string_view)> standard_error;
  {
    std::lock_guard lk(s.mu);
    color = s.config.color;
    route = s.config.route;
    standard_error = s.config.standard_error;
  }
  // With a route, colour is ignored. The file callback gets the plain full line. The screen
  // callback gets only the record text, without level or newline, when the level is screen_level
  // or more severe: with Warn, only Error and Warn events reach it.
  if (route) {
    std::string plain = format_log_line(level, message, fields, false);
    bool to_screen =
        route->screen && static_cast<int>(level) <= static_cast<int>(route->screen_level);
    std::string shown = to_screen ? log_record_text(message, fields, false) : std::string();
    std::lock_guard lk(s.mu);
    if (route->file) route->file(plain);
    if (to_screen) route->screen(level, shown);
    return;
  }
  // Without a route, the line goes to the installed standard_error writer if there is one,
  // otherwise to stderr, flushed at once.
  std::string line = format_log_line(level, message, fields, color);
  std::lock_guard lk(s.mu);
  if (standard_error) {
    standard_error(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

LogSpan::LogSpan(std::string name, std::initializer_list<LogField> fields) {
  if (!t_spans) t_spans = new std::vector<SpanEntry>;
  // Fields are formatted once on entry, so each line in the span reuses the text.
  t_spans->push_back({std::move(name), format_fields(fields)});
}
LogSpan::~LogSpan() {
  // Removes the newest entry, so spans must end in the reverse order of their creation, as scoped
  // objects do.
  t_spans->pop_back();
  if (t_spans->empty()) {
    delete t_spans;
    t_spans = nullptr;
  }
}

}  // namespace kavrin::base
