// The one process runner. Every child Kavrin starts goes through here: an argv list (never a
// shell unless argv says so), its own process group, stdin from /dev/null unless fed, output
// delivered as it arrives, a time limit, cancellation, a drain limit after exit, and the whole
// group killed when its owner ends or Kavrin ends. Children get a parent-death signal and are
// reaped by one reaper thread (Kavrin is a child subreaper), so no zombie is left.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/message_pipe.h"
#include "platform/terminal.h"

namespace kavrin::platform {

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it holds no "/"
  std::optional<std::filesystem::path> cwd;
  // Applied in order over the inherited (or, with clear_env, empty) environment;
  // nullopt removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool clear_env = false;
  bool stdin_pipe = false;  // false: /dev/null
  // The variables Kavrin reads its secrets from (kSecretEnvNames) are removed from what the
  // child inherits, before `env` is applied (so an entry there can still pass one on). Only a
  // command the user typed himself keeps them.
  bool inherit_secrets = false;
  // An interactive program (an editor): standard input, output and error stay Kavrin's own
  // terminal, and the child's group becomes the terminal's foreground group, so it may read
  // the keyboard and gets Ctrl+C itself. Use through run_at_terminal, which hands the terminal
  // back afterwards.
  bool at_terminal = false;
  // Two pipes that only Kavrin and the child hold, for a program that takes its commands on a
  // descriptor pair (a browser's DevTools pipe): the child reads descriptor 3 and writes
  // descriptor 4. Kavrin's ends are taken with ChildProcess::take_message_pipe.
  bool message_pipes = false;
  // The most memory the child may map, in bytes (its address space on Linux, the job's
  // committed memory on Windows); past it an allocation fails, which ends most programs. For a
  // program whose input a repository supplies (a searcher reading a link to /dev/zero).
  std::optional<size_t> memory_limit;
};

// The variables Kavrin reads a key or token from; no child started on Kavrin's own account
// inherits them.
inline constexpr std::string_view kSecretEnvNames[] = {"KAVRIN_LLM_API_KEY", "OPENAI_API_KEY",
                                                       "KAVRIN_API_TOKEN"};

struct ExitStatus {
  int code = -1;   // exit code when exited normally, else -1
  int signal = 0;  // terminating signal, else 0
  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && code == 0; }
  // The exit code, or 128 + the signal number for a child killed by a signal.
  int code_or_signal() const { return signal ? 128 + signal : code; }
};

// Whether `status` is the end kill_group gives the child (SIGKILL; on Windows the job's kill
// code), not one it came to by itself.
bool ended_by_group_kill(const ExitStatus& status);

using OutputCallback = std::function<void(std::string_view chunk)>;

class ChildProcess {
 public:
  // Callbacks run on the child's I/O thread, in arrival order for each stream.
  static base::Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec,
                                                           OutputCallback on_stdout,
                                                           OutputCallback on_stderr);
  ~ChildProcess();  // kills the group when still running, reaps, stops the I/O thread
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const;
  // Queues bytes for stdin (only with stdin_pipe); false when stdin is closed.
  bool write_stdin(std::string_view data);
  // Closes stdin once the queued bytes are written.
  void close_stdin();
  // Exit status, or nullopt when still running after `limit`.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  ExitStatus wait();
  std::optional<ExitStatus> try_status();
  // Waits until both output pipes are closed (or `limit` passes); then stops reading.
  // Returns false when it had to stop early (a grandchild still held the pipes); with
  // `keep_reading`, reading goes on after such a timeout (for a caller that waits in slices).
  bool wait_output_closed(std::chrono::milliseconds limit, bool keep_reading = false);
  // SIGKILL to the whole process group (on Windows the job ends with an exit code of its own).
  void kill_group();
  // Kavrin's ends of the message pipes (spec.message_pipes); nullptr without them or once taken.
  std::unique_ptr<MessagePipe> take_message_pipe();

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct RunOptions {
  std::optional<std::string> stdin_data;  // fed from its own pace; /dev/null when absent
  std::optional<std::chrono::milliseconds> timeout;
  std::chrono::milliseconds drain_limit{2000};
  // Asked before the start (true: nothing starts) and often while it runs (about every 20 ms;
  // true kills the group).
  std::function<bool()> cancelled;
  // Ends the run (End::Stalled) once the child has read and written nothing (process_activity)
  // for this long: for a program that a repository's files can block, whose normal run may be
  // long but keeps reading.
  std::optional<std::chrono::milliseconds> stall_limit;
  OutputCallback on_stdout;
  OutputCallback on_stderr;
};

struct RunOutcome {
  // A child that ended by itself in the moment between the run's last look and its kill ended
  // as Exited: a run it finished is finished, whatever the clock or the cancel check said.
  enum class End { Exited, TimedOut, Cancelled, Stalled } end = End::Exited;
  ExitStatus status;
  bool output_cut = false;  // stopped reading after the drain limit
};

// Runs to the end. An error only when the program cannot be started; the text is the
// system's ("No such file or directory (os error 2)").
base::Result<RunOutcome> run_process(const ProcessSpec& spec, RunOptions options);

// Collected form for small commands (git, probes): stdout and stderr as bytes.
struct CapturedRun {
  RunOutcome outcome;
  std::string out;
  std::string err;
};
base::Result<CapturedRun> run_capture(const ProcessSpec& spec,
                                      std::optional<std::chrono::milliseconds> timeout,
                                      std::optional<std::string> stdin_data = std::nullopt);

// Runs an interactive program (spec.at_terminal is implied) and waits for its end without a
// limit: the person at the terminal ends it. The terminal's foreground group is Kavrin's
// again afterwards. An error only when the program cannot be started.
base::Result<ExitStatus> run_at_terminal(ProcessSpec spec);

// Process-wide set-up, once at start: SIGPIPE and SIGXFSZ ignored, child subreaper, and
// SIGTERM/SIGHUP (and SIGINT unless an interrupt flag is installed) kill every live child group
// first.
// Whatever way Kavrin ends (kill -9 included), a watchdog process started with the first child
// kills every group still registered once Kavrin's end of its pipe closes.
void init_process();
// Kills every live child group (async-signal-safe); also run at exit.
void kill_all_child_groups();
// While set, SIGINT only raises this flag (the REPL's Ctrl+C); nullptr restores the default.
// Returns the flag it replaces.
std::atomic<bool>* set_interrupt_flag(std::atomic<bool>* flag);
// While set, the first SIGTERM or SIGHUP only raises this flag (and the interrupt flag), so
// that the chat can end in order (terminal mode, hooks, saving); a repeated SIGTERM or SIGHUP
// changes nothing, and past a bound of 30 s the stop thread ends the process by the signal.
// Blocking reads of the terminal return early once it is raised. nullptr restores the default.
void set_termination_flag(std::atomic<bool>* flag);
// Whether a termination flag is set and raised.
bool termination_requested();
// Whether an interrupt flag is set and raised: a Ctrl+C that came as a signal, before the line
// editor took the keys over.
bool interrupt_requested();
// Lowers a raised interrupt flag and says whether it was raised: a reader that takes a Ctrl+C
// as its own key (a picker) takes one that came as a signal just before it took the keys. The
// interrupt of a termination under way stays raised (see lower_interrupt).
bool take_interrupt_request();
// Lowers `flag` once its Ctrl+C was dealt with (a turn, a shell line, a check stopped), unless a
// termination is under way: a SIGTERM or SIGHUP raises the interrupt too, and every later wait
// must still see that stop.
void lower_interrupt(std::atomic<bool>& flag);
// A read of the terminal may find it hung up (its window closed) before the hang-up's signal
// comes. When the terminal behind `stream` hung up, this begins the stop the signal begins (a
// later SIGHUP is its repeat) and says so; elsewhere it does nothing. On Windows the console's
// close always comes as its own event: never.
bool take_terminal_hang_up(StdStream stream);

// What began the stop under way: nothing, Ctrl+C (SIGINT, the console's Ctrl+C or Ctrl+Break),
// a termination (SIGTERM; on Windows a log-off or shut-down) or a hang-up (SIGHUP; on Windows
// the console's close). A Ctrl+C the chat takes for a turn is no stop.
enum class StopCause { None, Interrupt, Termination, HangUp };
StopCause stop_cause();
// How the cause is named to the user and the model: "SIGTERM", "SIGHUP", "Ctrl+C" on Linux.
std::string stop_cause_name(StopCause cause);

}  // namespace kavrin::platform
