/*
 * Implements the shared cancel flag: every copy points at one Shared block holding the flag, a
 * condition variable and hooks keyed by rising ids. cancel sets the flag once, runs the hooks and
 * wakes sleepers. on_cancel stores a hook and returns a Registration whose destructor erases it by
 * id, through a weak pointer, so a registration outliving every token does nothing.
 */
#include "net/cancel_token.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace kavrin::net {

struct CancelToken::Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> hooks;
};

struct CancelToken::Registration::State {
  std::weak_ptr<CancelToken::Shared> shared;
};

CancelToken::CancelToken() : s_(std::make_shared<Shared>()) {}

void CancelToken::cancel() const {
  std::lock_guard lk(s_->mu);
  // A repeated cancel returns here, so stored hooks run at most once.
  if (s_->cancelled) return;
  s_->cancelled = true;
  // Hooks run under the lock so that a registration being destroyed waits for them.
  for (auto& [id, hook] : s_->hooks) hook();
  s_->cv.notify_all();
}

bool CancelToken::cancelled() const {
  std::lock_guard lk(s_->mu);
  return s_->cancelled;
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> hook) const {
  Registration r;
  std::lock_guard lk(s_->mu);
  // Already cancelled: the hook runs at once and the registration comes back empty, so its
  // destructor erases nothing.
  if (s_->cancelled) {
    hook();
    return r;
  }
  uint64_t id = s_->next_id++;
  s_->hooks.emplace(id, std::move(hook));
  auto st = std::make_shared<Registration::State>();
  st->shared = s_;
  r.state_ = st;
  r.id_ = id;
  return r;
}

CancelToken::Registration::Registration(Registration&& o) noexcept
    : state_(std::move(o.state_)), id_(o.id_) {
  o.id_ = 0;
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // The temporary takes this object's old hook and unregisters it when it goes out of scope.
    Registration old(std::move(*this));
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

CancelToken::Registration::~Registration() {
  if (!state_) return;
  auto* st = static_cast<State*>(state_.get());
  if (auto s = st->shared.lock()) {
    std::lock_guard lk(s->mu);
    s->hooks.erase(id_);
  }
}

bool CancelToken::sleep_for(std::chrono::milliseconds ms) const {
  std::unique_lock lk(s_->mu);
  // wait_for returns the predicate's final value, so the result is negated to give false on
  // cancel.
  return !s_->cv.wait_for(lk, ms, [&] { return s_->cancelled; });
}

std::stop_callback<std::function<void()>> CancelToken::link(std::stop_token stop) const {
  CancelToken self = *this;
  return std::stop_callback<std::function<void()>>(
      std::move(stop), std::function<void()>([self] { self.cancel(); }));
}

}  // namespace kavrin::net
