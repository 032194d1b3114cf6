/*
 * Runs one desktop_browser call by its action name and adds the elapsed time to a successful
 * outcome. For "cdp_" actions it locks the run's CdpHost, or a fresh one, and hands the action a
 * connect callback that opens the page. Keyboard actions go through a desktop session and lock the
 * host only when they press keys. When host->after_action() is true, a failed outcome gets
 * kBrowserGoneText appended.
 */
#include "desktop/browser_tool.h"

#include <chrono>

#include "desktop/browser_keys.h"
#include "desktop/cdp_page.h"

namespace kavrin::desktop {

namespace {

base::Result<Outcome> run_action(const BrowserDeps& deps, const std::string& action,
                                 const base::Json& args) {
  if (action.starts_with("cdp_")) {
    std::shared_ptr<CdpHost> host = deps.cdp_host ? deps.cdp_host : std::make_shared<CdpHost>();
    std::lock_guard lk(host->mutex());
    // The action calls this while the host mutex is still held, so it opens the page under that
    // lock.
    CdpConnect connect = [&]() -> base::Result<CdpSession*> {
      CdpSession* session = KV_TRY(host->page(deps.network, deps.cdp));
      // Only the answer reaches a page that shows a dialog.
      if (session->dialog() && action != "cdp_type")
        return base::Error(dialog_text(*session->dialog()));
      return session;
    };
    auto outcome = [&]() -> base::Result<Outcome> {
      if (action == "cdp_navigate") return cdp_navigate(args, deps.cdp, connect);
      if (action == "cdp_click") return cdp_click(args, connect);
      if (action == "cdp_read_page") return cdp_read_page(args, connect);
      if (action == "cdp_evaluate") return cdp_evaluate(args, connect);
      if (action == "cdp_type") return cdp_type(args, connect, [&] { return host->open_dialog(); });
      return failure("Unknown browser action: " + action);
    }();
    // The action's error named why the connection ended; what that means comes after it.
    if (host->after_action() && !outcome.ok())
      return base::Error(outcome.error().message() + kBrowserGoneText);
    return outcome;
  } else if (is_keyboard_browser_action(action)) {
    // Arguments are checked before the display is looked up, so a bad call fails the same way with
    // or without a desktop.
    KV_TRY_VOID(check_keyboard_browser_args(action, args));
    if (!deps.desktop) return failure(kNoDisplayText);
    auto session = KV_TRY(deps.desktop->open_session());
    if (!session) return failure(kNoDisplayText);
    std::shared_ptr<CdpHost> host = deps.cdp_host ? deps.cdp_host : std::make_shared<CdpHost>();
    RunPage page;
    page.settings = deps.cdp;
    // The host's shared_ptr is captured by value, which keeps a host made for this call alone
    // alive for the stop check.
    page.stopped = [cancel = deps.cdp.cancel, host] {
      return (cancel && cancel->load()) || host->stopping();
    };
    // Actions that press no keys run without taking the host mutex.
    if (!presses_keys(action))
      return run_keyboard_browser_action(*session, *deps.desktop, action, args, page);
    // Keys go only to the run's browser when it started one, and navigate, find_and_click and
    // the scrolls act in the run's page; the host is held for the whole action.
    std::lock_guard lk(host->mutex());
    page.browser_pid = host->browser_pid();
    page.connect = [&]() -> base::Result<CdpSession*> {
      CdpSession* kept = KV_TRY(host->kept_page(deps.cdp));
      // Unlike the cdp_ connect callback, this one refuses a page with an open dialog for every
      // action.
      if (kept->dialog()) return base::Error(dialog_text(*kept->dialog()));
      return kept;
    };
    auto outcome = run_keyboard_browser_action(*session, *deps.desktop, action, args, page);
    if (host->after_action() && !outcome.ok())
      return base::Error(outcome.error().message() + kBrowserGoneText);
    return outcome;
  }
  return failure("Unknown browser action: " + action);
}

}  // namespace

base::Result<Outcome> desktop_browser(const BrowserDeps& deps, const base::Json& args) {
  std::string action;
  // A missing or non-string action stays empty and ends in "Unknown browser action: ".
  if (args.is_object() && args.contains("action") && args["action"].is_string())
    action = args["action"].get<std::string>();
  auto start = std::chrono::steady_clock::now();
  auto outcome = run_action(deps, action, args);
  // Only a successful outcome gets a duration; a failure is returned as it is.
  if (!outcome.ok()) return outcome;
  return with_duration(std::move(*outcome), start);
}

}  // namespace kavrin::desktop
