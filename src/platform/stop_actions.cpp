/*
 * Keeps the stop actions in one process-wide list under a mutex: each StopAction adds its shared
 * action when built and erases it when destroyed, and run_stop_actions calls them all once. A
 * separate atomic count answers stop_actions_registered without taking the lock.
 */
#include "platform/stop_actions.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace kavrin::platform {

namespace {

struct StopRegistry {
  std::mutex mu;
  std::vector<std::shared_ptr<std::function<void()>>> actions;
  bool ran = false;
};

StopRegistry& stop_registry() {
  static auto* registry = new StopRegistry;  // never destroyed: a stop may come during exit
  return *registry;
}

std::atomic<int> g_registered_stop_actions{0};

}  // namespace

StopAction::StopAction(std::function<void()> action)
    : action_(std::make_shared<std::function<void()>>(std::move(action))) {
  ensure_stop_watch();
  StopRegistry& r = stop_registry();
  std::lock_guard lk(r.mu);
  r.actions.push_back(action_);
  g_registered_stop_actions.fetch_add(1);
}

StopAction::~StopAction() {
  StopRegistry& r = stop_registry();
  std::lock_guard lk(r.mu);
  std::erase(r.actions, action_);
  g_registered_stop_actions.fetch_sub(1);
}

void run_stop_actions() {
  StopRegistry& r = stop_registry();
  std::lock_guard lk(r.mu);
  if (r.ran) return;
  r.ran = true;
  // The lock is held while the actions run, so a StopAction destroyed meanwhile waits in its
  // destructor until they end.
  for (const auto& action : r.actions) (*action)();
}

bool stop_actions_registered() {
  return g_registered_stop_actions.load() > 0;
}

}  // namespace kavrin::platform
