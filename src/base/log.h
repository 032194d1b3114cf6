// Structured logging to standard error (or where a LogRoute says): one line per event, written
// in one piece.
// Layout: the five-character level, entered spans ("name{a=1}:"), the message, fields.
// No time stamp and no target are shown; targets ("kavrin::llm") only feed the filter,
// which comes from KAVRIN_LOG ("info", "warn,kavrin::llm=debug", ...).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::base {

enum class LogLevel { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct LogField {
  LogField(std::string_view n, std::string_view v) : name(n), value(v) {}
  LogField(std::string_view n, const std::string& v) : name(n), value(v) {}
  LogField(std::string_view n, const char* v) : name(n), value(v ? v : "") {}
  LogField(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <class T>
  requires std::is_arithmetic_v<T> LogField(std::string_view n, T v)
      : name(n), value(std::to_string(v)) {}
  std::string name;
  std::string value;
};

// Parsed filter: comma-separated directives, each "level", "target" or "target=level".
class LogFilter {
 public:
  static std::optional<LogFilter> parse(std::string_view text);
  static LogFilter single(LogLevel level);
  bool enabled(LogLevel level, std::string_view target) const;
  LogLevel max_level() const;

 private:
  struct Directive {
    std::string target;  // empty: global
    LogLevel level;
  };
  std::vector<Directive> directives_;
};

// Where records go instead of standard error, for a front end that owns the terminal: every
// record that passes the filter is handed to `file` (a line without colour), and the records at
// `screen_level` or more severe also to `screen`, as their level and text (spans, message and
// fields, without level, colour or line end), which the front end shows in its own style when
// its screen has room for them.
struct LogRoute {
  std::function<void(std::string_view line)> file;
  std::function<void(LogLevel level, std::string_view text)> screen;
  LogLevel screen_level = LogLevel::Warn;
};

struct LoggerConfig {
  LogFilter filter = LogFilter::single(LogLevel::Info);
  bool color = true;
  std::optional<LogRoute> route;  // none: standard error
  // How a line reaches standard error without a route: the platform writer (a console takes
  // UTF-16 on Windows, a pipe the bytes as they are). None: the C runtime's stderr.
  std::function<void(std::string_view line)> standard_error;
};

// Builds the filter from KAVRIN_LOG, falling back to "info" (or "debug" when verbose). Colour
// stays on: whether the stream shows it is the platform's to say, so the caller sets it.
LoggerConfig logger_config_from_env(bool verbose);
// Puts `config` in force for the whole process and hands back the one it replaces.
LoggerConfig install_logger(const LoggerConfig& config);

bool log_enabled(LogLevel level, std::string_view target);
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});
// Formats one line (without colour when `color` is false); exposed for tests.
std::string format_log_line(LogLevel level, std::string_view message,
                            std::initializer_list<LogField> fields, bool color);

// A span entered on this thread for its lifetime; shown before the message of each event.
class LogSpan {
 public:
  LogSpan(std::string name, std::initializer_list<LogField> fields = {});
  ~LogSpan();
  LogSpan(const LogSpan&) = delete;
  LogSpan& operator=(const LogSpan&) = delete;
};

}  // namespace kavrin::base

#define KLOG(level, target, message, ...)                               \
  do {                                                                  \
    if (::kavrin::base::log_enabled(level, target))                     \
      ::kavrin::base::log_event(level, target, message, {__VA_ARGS__}); \
  } while (0)
#define KLOG_ERROR(target, message, ...) \
  KLOG(::kavrin::base::LogLevel::Error, target, message, ##__VA_ARGS__)
#define KLOG_WARN(target, message, ...) \
  KLOG(::kavrin::base::LogLevel::Warn, target, message, ##__VA_ARGS__)
#define KLOG_INFO(target, message, ...) \
  KLOG(::kavrin::base::LogLevel::Info, target, message, ##__VA_ARGS__)
#define KLOG_DEBUG(target, message, ...) \
  KLOG(::kavrin::base::LogLevel::Debug, target, message, ##__VA_ARGS__)
#define KLOG_TRACE(target, message, ...) \
  KLOG(::kavrin::base::LogLevel::Trace, target, message, ##__VA_ARGS__)
