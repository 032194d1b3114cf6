#include "desktop/cdp_host.h"

#include <system_error>

#include "base/log.h"
#include "base/path_text.h"
#include "base/time_util.h"
#include "desktop/cdp_pipe.h"
#include "platform/build_target.h"
#include "platform/dir_entry.h"
#include "platform/env.h"

namespace kavrin::desktop {

namespace {

constexpr const char* kHostTarget = "kavrin::tools::cdp";
constexpr milliseconds kCloseLimit{3000};
// How long a stop waits for the running action to let go of the page.
constexpr milliseconds kStopLockLimit{5000};
constexpr milliseconds kStopLockSlice{50};
constexpr size_t kStderrTail = 4096;

// The last bytes the browser wrote to its standard error, for the message when it ends early.
struct StderrTail {
  std::mutex mu;
  std::string text;
  void add(std::string_view chunk) {
    std::lock_guard lk(mu);
    text += chunk;
    if (text.size() > kStderrTail) text.erase(0, text.size() - kStderrTail);
  }
  std::string last_line() {
    std::lock_guard lk(mu);
    std::string_view t(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    size_t nl = t.rfind('\n');
    return std::string(nl == std::string_view::npos ? t : t.substr(nl + 1));
  }
};

std::string status_text(const platform::ExitStatus& status) {
  return status.signal ? "killed by signal " + std::to_string(status.signal)
                       : "exit status " + std::to_string(status.code);
}

const base::Json* json_at(const base::Json& j, const char* pointer) {
  const base::Json::json_pointer p(pointer);
  return j.contains(p) ? &j.at(p) : nullptr;
}

}  // namespace

CdpHost::~CdpHost() {
  // The end closes the browser while the stop action is still registered: a stop that comes
  // meanwhile waits for this close (bounded by itself) instead of killing the browser
  // mid-close, so the end and the stop are one road.
  ending_.store(true);
  {
    std::lock_guard lk(mu_);
    close_browser();
  }
  // A stop that has begun finishes first; none begins after this.
  stop_action_.reset();
}

void CdpHost::stop() {
  stopping_->store(true);
  // The running action ends at its next look at the flag, and lets go of the page; the end's
  // own close is waited for whole.
  std::unique_lock lk(mu_, std::defer_lock);
  auto until = std::chrono::steady_clock::now() + kStopLockLimit;
  while (!lk.try_lock_for(kStopLockSlice))
    if (!ending_.load() && std::chrono::steady_clock::now() >= until) return;
  close_browser();
}

std::optional<PageDialog> CdpHost::open_dialog() {
  if (!session_) return std::nullopt;
  session_->poll();
  return session_->dialog();
}

void CdpHost::close_browser() {
  // Asked first, so the profile is written out; the pipe's end and the group kill follow.
  if (browser_ && pipe_) {
    // On a session of its own: the flags that ended the last action (Ctrl+C, a stop) must not
    // cut this short.
    CdpSession closer(pipe_, CdpSettings{});
    closer.set_next_id(std::max(next_id_, session_ ? session_->next_id() : uint64_t{0}));
    (void)closer.send_to_browser("Browser.close", base::Json::object(), kCloseLimit);
  }
  session_.reset();
  pipe_.reset();
  if (browser_) (void)browser_->wait_for(kCloseLimit);
  browser_.reset();
  if (run_profile_) {
    RunProfile own = std::move(*run_profile_);
    run_profile_.reset();
    remove_run_profile(std::move(own));
  }
}

bool CdpHost::after_action() {
  if (!session_ || !session_->lost()) return false;
  next_id_ = session_->next_id();
  session_.reset();
  // The page alone went (closed, crashed): the browser and its pipe stay for the next action.
  if (browser_ && !browser_->try_status() && pipe_) return false;
  bool ours = static_cast<bool>(browser_);
  close_browser();
  return ours;
}

base::Result<CdpSession*> CdpHost::page(const std::function<base::Result<CdpModule*>()>& network,
                                        const CdpSettings& settings) {
  if (stopping_->load()) return base::Error(base::ErrorKind::Cancelled, "Kavrin is stopping");
  CdpSettings s = settings;
  s.stop = stopping_;
  if (auto kept = reuse(s)) return std::move(*kept);
  CdpModule* module = KV_TRY(network());
  auto found = cdp_connect_browser(*module, s, &stuck_pages_);
  if (found.ok()) {
    session_ = std::move(*found);
    return session_.get();
  }
  if (!is_no_browser_error(found.error())) return std::move(found).error();
  KV_TRY_VOID(launch(s));
  return session_.get();
}

std::optional<base::Result<CdpSession*>> CdpHost::reuse(const CdpSettings& s) {
  if (session_) {
    session_->set_cancel(s.cancel);
    session_->poll();
    if (!session_->lost()) return session_.get();
    std::string why = *session_->lost();
    if (after_action()) return base::Error(why + kBrowserGoneText);
  }
  if (browser_ && pipe_) {
    if (auto attached = attach_first_page(s); !attached.ok()) return std::move(attached).error();
    return session_.get();
  }
  return std::nullopt;
}

base::Result<CdpSession*> CdpHost::kept_page(const CdpSettings& settings) {
  if (stopping_->load()) return base::Error(base::ErrorKind::Cancelled, "Kavrin is stopping");
  CdpSettings s = settings;
  s.stop = stopping_;
  if (auto kept = reuse(s)) return std::move(*kept);
  return base::Error(base::ErrorKind::NotFound, "this run drives no browser page yet");
}

int64_t CdpHost::browser_pid() const {
  return browser_ ? browser_->pid() : 0;
}

base::Result<void> CdpHost::launch(const CdpSettings& s) {
  auto [program, profile] = KV_TRY(prepare_browser_start(s));
  sweep_stale_profiles(profile);
  auto started = start_browser(program, profile, s);
  if (started.ok() || !browser_in_use(profile)) return started;
  // Another browser holds the profile (another run of Kavrin, say): a new browser on it would
  // hand over to that one and end. This run gets a profile of its own, removed at its end.
  RunProfile own = KV_TRY(make_run_profile(profile));
  std::filesystem::path dir = own.dir;
  KLOG_WARN(kHostTarget, "The browser profile " + base::path_text(profile) +
                             " is in use by another browser; this run uses " +
                             base::path_text(dir));
  run_profile_.emplace(std::move(own));
  return start_browser(program, dir, s);
}

bool CdpHost::browser_in_use(const std::filesystem::path& profile) {
  // The browser's own mark of a live instance.
  return platform::is_link(profile / "SingletonLock");
}

base::Result<void> CdpHost::start_browser(const std::filesystem::path& program,
                                          const std::filesystem::path& profile,
                                          const CdpSettings& s) {
  platform::ProcessSpec spec;
  spec.argv = browser_launch_argv(program, std::nullopt, profile, platform::running_as_root());
  spec.argv.push_back("about:blank");
  spec.message_pipes = true;
  auto tail = std::make_shared<StderrTail>();
  auto child =
      platform::ChildProcess::spawn(spec, {}, [tail](std::string_view chunk) { tail->add(chunk); });
  if (!child.ok())
    return base::Error("Could not start " + base::path_text(program) + ": " +
                       child.error().message());
  browser_ = std::move(*child);
  // A stop closes it as the end of the run does.
  if (!stop_action_) stop_action_ = std::make_unique<platform::StopAction>([this] { stop(); });
  platform::ChildProcess* raw = browser_.get();
  pipe_ = pipe_connection(raw->take_message_pipe(), [raw, tail] {
    std::string why = "The browser Kavrin started has ended";
    if (auto status = raw->wait_for(std::chrono::seconds(2)))
      why += " (" + status_text(*status) + ")";
    if (std::string last = tail->last_line(); !last.empty()) why += ": " + last;
    return why;
  });

  // Its first answer comes once it has started.
  CdpSession browser_level(pipe_, s);
  browser_level.set_next_id(next_id_);
  auto first = browser_level.send_to_browser("Target.getTargets", base::Json::object(),
                                             s.launch_poll * s.launch_attempts);
  next_id_ = browser_level.next_id();
  if (!first.ok()) {
    std::string why = first.error().message();
    close_browser();
    return base::Error("Chrome did not answer on its DevTools pipe: " + why);
  }
  KLOG_INFO(kHostTarget, "Chrome DevTools ready on its pipe", {"pid", std::to_string(raw->pid())});
  return attach_first_page(s);
}

base::Result<void> CdpHost::attach_first_page(const CdpSettings& s) {
  CdpSession browser_level(pipe_, s);
  browser_level.set_next_id(next_id_);
  auto finish = [&](base::Result<void> r) {
    next_id_ = browser_level.next_id();
    if (!r.ok() && browser_level.lost()) close_browser();
    return r;
  };
  auto targets =
      browser_level.send_to_browser("Target.getTargets", base::Json::object(), s.connect_limit);
  if (!targets.ok()) return finish(std::move(targets).error());
  std::string target_id;
  if (const base::Json* list = json_at(*targets, "/result/targetInfos"); list && list->is_array())
    for (const auto& t : *list)
      if (t.is_object() && t.value("type", "") == "page" && t.contains("targetId") &&
          t["targetId"].is_string()) {
        target_id = t["targetId"];
        break;
      }
  if (target_id.empty()) {
    auto made = browser_level.send_to_browser("Target.createTarget", {{"url", "about:blank"}},
                                              s.connect_limit);
    if (!made.ok()) return finish(std::move(made).error());
    if (const base::Json* id = json_at(*made, "/result/targetId"); id && id->is_string())
      target_id = *id;
    if (target_id.empty()) return finish(base::Error("The browser opened no page"));
  }
  auto attached = browser_level.send_to_browser(
      "Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, s.connect_limit);
  if (!attached.ok()) return finish(std::move(attached).error());
  const base::Json* sid = json_at(*attached, "/result/sessionId");
  if (!sid || !sid->is_string()) return finish(base::Error("The browser gave no page session"));
  next_id_ = browser_level.next_id();

  auto session = std::make_unique<CdpSession>(pipe_, s);
  session->set_next_id(next_id_);
  session->attach(*sid);
  auto enabled = enable_page_domains(*session);
  next_id_ = session->next_id();
  if (!enabled.ok()) {
    if (session->lost()) close_browser();
    return enabled;
  }
  session_ = std::move(session);
  return base::ok();
}

}  // namespace kavrin::desktop
