// The DevTools side of one run: the page session kept from one action to the next (so a dialog
// the page opened in one action can be answered in the next), and the browser Kavrin started
// for the run. That browser listens on no port: it is driven over its DevTools pipe, which
// only Kavrin holds, and it ends with the host (the run), or with a stop (a signal), asked to
// close in both cases so that its profile keeps what the run stored. A browser of this user on
// the configured port is used as it is and left running.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "desktop/browser_profiles.h"
#include "desktop/cdp_connection.h"
#include "platform/process.h"
#include "platform/stop_actions.h"

namespace kavrin::desktop {

// Said after the loss of the browser Kavrin started.
inline constexpr const char* kBrowserGoneText =
    "; its pages are gone. The next DevTools action starts a new browser.";

class CdpHost {
 public:
  CdpHost() = default;
  ~CdpHost();  // closes the browser it started
  CdpHost(const CdpHost&) = delete;
  CdpHost& operator=(const CdpHost&) = delete;

  // One action at a time holds this.
  std::timed_mutex& mutex() { return mu_; }

  // The dialog the kept page shows, as far as it has told (without connecting; the caller
  // holds mutex()).
  std::optional<PageDialog> open_dialog();

  // The page for one action (the caller holds mutex()): the kept session when it still works,
  // else this user's browser on the configured port, else a browser started now. A browser
  // of ours that ended since the last action is an error naming why; the action after starts
  // a new one.
  base::Result<CdpSession*> page(const std::function<base::Result<CdpModule*>()>& network,
                                 const CdpSettings& settings);
  // The page the run's DevTools actions drive, when there is one (the caller holds mutex()):
  // the kept session, or the first page of the browser Kavrin started. Never connects to a
  // port or starts a browser: an error saying the run drives no page.
  base::Result<CdpSession*> kept_page(const CdpSettings& settings);
  // The process id of the browser Kavrin started for the run; 0 when it started none.
  int64_t browser_pid() const;
  // Whether the run is stopping (a signal): nothing new may start.
  bool stopping() const { return stopping_->load(); }
  // After an action: a session whose connection it saw end is dropped (the action's own
  // error named the cause), so the next action starts afresh. True when the browser Kavrin
  // started went with it.
  bool after_action();

 private:
  // The kept session, or the first page of the browser Kavrin started; nullopt when neither.
  std::optional<base::Result<CdpSession*>> reuse(const CdpSettings& settings);
  base::Result<void> launch(const CdpSettings& settings);
  base::Result<void> start_browser(const std::filesystem::path& program,
                                   const std::filesystem::path& profile,
                                   const CdpSettings& settings);
  static bool browser_in_use(const std::filesystem::path& profile);
  base::Result<void> attach_first_page(const CdpSettings& settings);
  void close_browser();
  // On a stop: ends the running action's waits, then closes the browser as at the end.
  void stop();

  std::timed_mutex mu_;
  std::unique_ptr<platform::ChildProcess> browser_;
  std::shared_ptr<WebSocketConnection> pipe_;
  std::unique_ptr<CdpSession> session_;
  uint64_t next_id_ = 1;
  // The profile of this run alone, when the shared one was in use.
  std::optional<RunProfile> run_profile_;
  // Pages of the user's browser that did not answer in this run.
  StuckPages stuck_pages_;
  // Raised by a stop: every wait of an action ends.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  // Set as the host ends: its close of the browser is under way.
  std::atomic<bool> ending_{false};
  // Registered while a browser of ours may run.
  std::unique_ptr<platform::StopAction> stop_action_;
};

}  // namespace kavrin::desktop
