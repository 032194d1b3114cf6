// One child: CreateProcessW into a kill-on-close job of its own, with a reader thread for
// each output pipe and a writer thread for a fed stdin.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win/child_supervision.h"
#include "platform/win/command_line.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

// Handles are inherited only by the child being created: the other children's pipe ends must
// not leak into it, or a reader would wait on a pipe that some unrelated child keeps open.
std::mutex g_spawn_mu;

// The exit code a job ends with when Kavrin kills it: none that a program gives by itself, so a
// child that exited just before its kill is told apart ("KVKL").
constexpr UINT kGroupKillCode = 0x4B564B4C;

// The handle is opened with bInheritHandle TRUE so that CreateProcessW can hand it to a child
// without a stdin pipe as an input that always reads as end of file.
HANDLE inheritable_null() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &sa, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

struct ChildProcess::Impl {
  // Shared with the reader and writer threads, which may outlive the ChildProcess while a
  // grandchild still holds a pipe; once `stopped`, they deliver nothing more.
  struct Io {
    std::mutex mu;
    std::condition_variable cv;
    OutputCallback on_out, on_err;
    bool stopped = false;
    // Raised before each reader thread starts and lowered as it ends; wait_output_closed waits for
    // it to reach zero.
    int readers_open = 0;
    std::string in_buf;
    bool in_close_requested = false;
    // Starts true so that write_stdin refuses data for a child without a stdin pipe; spawn clears
    // it only when it starts the writer.
    bool in_closed = true;
    win::Handle in_pipe;
  };
  // The reader and writer threads capture this shared_ptr, so Io lives on after Impl is destroyed.
  std::shared_ptr<Io> io = std::make_shared<Io>();
  win::Handle process, job;
  DWORD pid = 0;
  std::mutex status_mu;
  std::optional<ExitStatus> status;

  // The count is raised here, before the thread exists, so a wait_output_closed that runs right
  // after spawn cannot see zero too early. The thread owns `pipe` and closes it when it is done.
  void start_reader(HANDLE pipe, bool is_out) {
    {
      std::lock_guard lk(io->mu);
      ++io->readers_open;
    }
    std::thread([io = io, pipe, is_out] {
      char buf[8192];
      while (true) {
        DWORD n = 0;
        // The read fails once every write end is closed, that is, when the child and any process
        // that inherited the pipe have let go of it.
        if (!::ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) break;
        std::lock_guard lk(io->mu);
        if (io->stopped) continue;  // keep draining so the writer never blocks
        auto& cb = is_out ? io->on_out : io->on_err;
        // Callbacks run with io->mu held, so a callback must not call write_stdin, close_stdin or
        // wait_output_closed on the same child, because std::mutex is not recursive.
        if (cb) cb(std::string_view(buf, n));
      }
      ::CloseHandle(pipe);
      std::lock_guard lk(io->mu);
      --io->readers_open;
      io->cv.notify_all();
    }).detach();
  }

  void start_writer() {
    std::thread([io = io] {
      std::unique_lock lk(io->mu);
      while (true) {
        io->cv.wait(lk,
                    [&] { return !io->in_buf.empty() || io->in_close_requested || io->stopped; });
        // The loop ends when the buffer is empty, which only happens after a close request, or
        // when the child is stopped, which drops anything still queued. For example,
        // write_stdin("abc") followed by close_stdin writes "abc", waits again, finds the buffer
        // empty with the close requested, and closes the pipe, so the child reads end of file.
        if (io->in_buf.empty() || io->stopped) break;
        std::string chunk = std::move(io->in_buf);
        io->in_buf.clear();
        HANDLE h = io->in_pipe.get();
        // The lock is released during WriteFile so that write_stdin can keep queueing while a
        // write blocks on a full pipe until the child reads.
        lk.unlock();
        size_t off = 0;
        bool ok = true;
        while (off < chunk.size()) {
          DWORD n = 0;
          if (!::WriteFile(h, chunk.data() + off,
                           static_cast<DWORD>(std::min<size_t>(chunk.size() - off, 65536)), &n,
                           nullptr)) {
            ok = false;
            break;
          }
          off += n;
        }
        lk.lock();
        // After a failed write, the pipe is closed, the queued bytes are dropped, and in_closed is
        // set, so later write_stdin calls return false.
        if (!ok) break;
      }
      io->in_pipe.reset();
      io->in_closed = true;
      io->in_buf.clear();
      io->cv.notify_all();
    }).detach();
  }

  // Readers keep draining their pipes but deliver nothing more, and the writer exits at its next
  // wake-up.
  void stop_io() {
    std::lock_guard lk(io->mu);
    io->stopped = true;
    io->cv.notify_all();
  }

  // The status is cached once the process has ended. status_mu stays held through the wait, so
  // concurrent waits run one after another. A timeout or a failed wait returns nullopt.
  std::optional<ExitStatus> poll_status(DWORD wait_ms) {
    std::lock_guard lk(status_mu);
    if (status) return status;
    if (::WaitForSingleObject(process.get(), wait_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    ExitStatus es;
    es.code = static_cast<int>(code);
    status = es;
    return status;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order is: validate, resolve the program, build the line and environment, make the job,
// create the pipes and a suspended process under g_spawn_mu, then assign the process to the job
// and resume it.
base::Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const ProcessSpec& spec,
                                                                OutputCallback on_stdout,
                                                                OutputCallback on_stderr) {
  if (spec.argv.empty()) return base::Error("empty command");
  if (spec.message_pipes) return base::Error("message pipes are not available on this system");
  auto prog = find_program(spec.argv[0]);
  if (!prog) return base::Error(os_error_text(ERROR_FILE_NOT_FOUND));
  auto launch = win::launch_line(*prog, spec.argv);
  if (!launch.ok()) return std::move(launch).error();
  std::wstring& cmdline = launch->command_line;
  std::wstring envblock = win::build_environment(spec.clear_env, spec.inherit_secrets, spec.env);
  std::wstring cwd = spec.cwd ? spec.cwd->wstring() : std::wstring();

  auto impl = std::make_unique<Impl>();
  impl->io->on_out = std::move(on_stdout);
  impl->io->on_err = std::move(on_stderr);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr, in_r = nullptr,
         in_w = nullptr;
  win::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return base::Error(win::error_text(::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (spec.memory_limit) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
    limits.JobMemoryLimit = *spec.memory_limit;
  }
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  PROCESS_INFORMATION pi{};
  DWORD create_error = 0;
  {
    // The lock is held from pipe creation until the child's ends are closed, so no other spawn's
    // CreateProcessW, which inherits handles, can pick these ends up.
    std::lock_guard lk(g_spawn_mu);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    win::Handle null_in;
    if (!spec.at_terminal) {
      bool made = ::CreatePipe(&out_r, &out_w, &sa, 0) && ::CreatePipe(&err_r, &err_w, &sa, 0);
      if (made && spec.stdin_pipe) made = ::CreatePipe(&in_r, &in_w, &sa, 0);
      if (made && !spec.stdin_pipe) {
        null_in = win::Handle(inheritable_null());
        made = static_cast<bool>(null_in);
      }
      // Whatever handles were made are closed here; null_in closes itself through win::Handle.
      if (!made) {
        DWORD err = ::GetLastError();
        for (HANDLE h : {out_r, out_w, err_r, err_w, in_r, in_w})
          if (h) ::CloseHandle(h);
        return base::Error(os_error_text(static_cast<int>(err)));
      }
      // Kavrin's ends stay private.
      for (HANDLE h : {out_r, err_r, in_w})
        if (h) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = spec.stdin_pipe ? in_r : null_in.get();
      si.hStdOutput = out_w;
      si.hStdError = err_w;
    }
    // The process stays suspended until AssignProcessToJobObject, so any process it starts is
    // already inside the job.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (!spec.at_terminal) flags |= CREATE_NO_WINDOW;
    // At the terminal nothing is inherited and the child uses Kavrin's console.
    if (!::CreateProcessW(launch->application.c_str(), cmdline.data(), nullptr, nullptr,
                          !spec.at_terminal, flags, envblock.data(),
                          cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
      create_error = ::GetLastError();
    // Kavrin's copies of the child's ends are closed whether or not creation succeeded. If they
    // stayed open, the readers would never see end of file.
    for (HANDLE h : {out_w, err_w, in_r})
      if (h) ::CloseHandle(h);
  }
  // The job handle closes through win::Handle when `job` goes out of scope.
  if (create_error) {
    for (HANDLE h : {out_r, err_r, in_w})
      if (h) ::CloseHandle(h);
    return base::Error(os_error_text(static_cast<int>(create_error)));
  }
  ::AssignProcessToJobObject(job.get(), pi.hProcess);
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  impl->process = win::Handle(pi.hProcess);
  impl->pid = pi.dwProcessId;
  impl->job = std::move(job);
  // This lets kill_all_child_groups reach the job until the destructor unregisters it.
  win::register_job(impl->job.get());
  if (!spec.at_terminal) {
    impl->start_reader(out_r, true);
    impl->start_reader(err_r, false);
    if (in_w) {
      impl->io->in_pipe = win::Handle(in_w);
      impl->io->in_closed = false;
      impl->start_writer();
    }
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

// The destructor kills the child if it still runs, gives the readers 200 ms to deliver what is
// left, stops delivery, and then caches the exit status.
ChildProcess::~ChildProcess() {
  if (!impl_) return;
  if (!try_status()) kill_group();
  // Members of the job may outlive the first process; the owner is ending, so they end too.
  ::TerminateJobObject(impl_->job.get(), kGroupKillCode);
  // The job is unregistered while its handle is still open, because that handle closes only when
  // impl_ is destroyed.
  win::unregister_job(impl_->job.get());
  wait_output_closed(std::chrono::milliseconds(200));
  impl_->stop_io();
  wait();
}

int ChildProcess::pid() const {
  return static_cast<int>(impl_->pid);
}

// Returns false when there is no stdin pipe, when the writer has ended, or after close_stdin;
// otherwise the data is queued and written in order.
bool ChildProcess::write_stdin(std::string_view data) {
  std::lock_guard lk(impl_->io->mu);
  if (impl_->io->in_closed || impl_->io->in_close_requested) return false;
  impl_->io->in_buf.append(data);
  impl_->io->cv.notify_all();
  return true;
}

// The writer closes the pipe only after everything already queued has been written.
void ChildProcess::close_stdin() {
  std::lock_guard lk(impl_->io->mu);
  impl_->io->in_close_requested = true;
  impl_->io->cv.notify_all();
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  // A negative limit is clamped to 0, which simply polls.
  return impl_->poll_status(static_cast<DWORD>(std::max<int64_t>(0, limit.count())));
}

ExitStatus ChildProcess::wait() {
  return *impl_->poll_status(INFINITE);
}

std::optional<ExitStatus> ChildProcess::try_status() {
  return impl_->poll_status(0);
}

// Returns true once both readers have finished. On a timeout, unless keep_reading is set,
// callbacks stop while the pipes are still drained.
bool ChildProcess::wait_output_closed(std::chrono::milliseconds limit, bool keep_reading) {
  std::unique_lock lk(impl_->io->mu);
  bool closed = impl_->io->cv.wait_for(lk, limit, [&] { return impl_->io->readers_open == 0; });
  if (closed) return true;
  if (keep_reading) return false;
  impl_->io->stopped = true;
  impl_->io->cv.notify_all();
  return false;
}

// spawn refuses message_pipes, so there is never one to take.
std::unique_ptr<MessagePipe> ChildProcess::take_message_pipe() {
  return nullptr;
}

// Every process in the job ends with kGroupKillCode, which ended_by_group_kill recognizes.
void ChildProcess::kill_group() {
  ::TerminateJobObject(impl_->job.get(), kGroupKillCode);
}

bool ended_by_group_kill(const ExitStatus& status) {
  // The comparison is done as UINT so that the int stored by poll_status converts back to the
  // exact exit code.
  return static_cast<UINT>(status.code) == kGroupKillCode;
}

}  // namespace kavrin::platform
