/*
 * Starts the built kavrin binary as a child process inside a KavrinHome, a temp root that holds
 * the config and work directories. Every run gets an environment that points config at that root,
 * sets HOME to it and names the key, model and endpoint variables with no value. run and
 * run_traced each build a ProcessSpec and pass it to run_spec, which turns the capture result into
 * a KavrinResult.
 */
#include "kavrin_run.h"

#include "platform/process.h"

namespace kavrin::test {

std::filesystem::path kavrin_binary() {
  return bin_dir() / "kavrin";
}

// Only the work dir is created here, because it is every run's cwd; the config dir is left for
// kavrin itself to make.
KavrinHome::KavrinHome() {
  std::filesystem::create_directories(work_dir());
}

// HOME points at the temp root, so anything the binary keeps under the home directory lands there
// and not in the real one.
EnvList KavrinHome::env() const {
  return {{"KAVRIN_CONFIG_DIR", config_dir().string()},
          {"NO_COLOR", "1"},
          {"KAVRIN_LOG", std::nullopt},
          {"KAVRIN_LLM_API_KEY", std::nullopt},
          {"OPENAI_API_KEY", std::nullopt},
          {"KAVRIN_LLM_API_BASE", std::nullopt},
          {"OPENAI_API_BASE", std::nullopt},
          {"KAVRIN_LLM_MODEL", std::nullopt},
          {"KAVRIN_API_TOKEN", std::nullopt},
          // The version check and the upgrade never leave this machine in a test.
          {"KAVRIN_DOWNLOADS_BASE", "https://127.0.0.1:9/"},
          {"HOME", root_.path().string()}};
}

namespace {

// If the process could not be run at all, status stays -1 and err holds the launch error's
// message, so a caller sees a failed result instead of an exception.
KavrinResult run_spec(platform::ProcessSpec spec, std::optional<std::string> stdin_data) {
  auto r = platform::run_capture(spec, std::chrono::seconds(30), std::move(stdin_data));
  KavrinResult out;
  if (!r.ok()) {
    out.err = r.error().message();
    return out;
  }
  out.status = r->outcome.status.code_or_signal();
  out.out = std::move(r->out);
  out.err = std::move(r->err);
  return out;
}

}  // namespace

KavrinResult KavrinHome::run(const std::vector<std::string>& args, const EnvList& extra_env,
                             std::optional<std::string> stdin_data) const {
  platform::ProcessSpec spec;
  spec.argv = {kavrin_binary().string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = work_dir();
  spec.env = env();
  // A test's extra entries come after the fixed ones, for example DISPLAY or a cache dir.
  spec.env.insert(spec.env.end(), extra_env.begin(), extra_env.end());
  return run_spec(std::move(spec), std::move(stdin_data));
}

// Runs under strace -f, which follows child processes, and writes the log to strace.log under the
// root; -e keeps only opens, process creation, exec and connect. There is no extra_env or stdin
// here, and the log is read after the run ends, whatever its status.
KavrinResult KavrinHome::run_traced(const std::vector<std::string>& args,
                                    std::string& trace) const {
  auto log = root_.path() / "strace.log";
  platform::ProcessSpec spec;
  spec.argv = {"strace",
               "-f",
               "-qq",
               "-o",
               log.string(),
               "-e",
               "trace=open,openat,clone,clone3,fork,vfork,execve,connect",
               kavrin_binary().string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = work_dir();
  spec.env = env();
  KavrinResult r = run_spec(std::move(spec), std::nullopt);
  trace = read_file(log);
  return r;
}

}  // namespace kavrin::test
