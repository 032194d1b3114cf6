// A shared cancel flag with wake-up hooks. Copies share one flag; whoever waits on the
// network registers a hook that wakes its wait, so a cancel takes effect at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace kavrin::net {

class CancelToken {
 public:
  CancelToken();

  void cancel() const;
  bool cancelled() const;

  // Runs `hook` on cancel (at once when already cancelled) until the returned registration
  // is destroyed. Hooks run on the cancelling thread and must not block.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept;
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    ~Registration();

   private:
    friend class CancelToken;
    struct State;
    std::shared_ptr<void> state_;
    uint64_t id_ = 0;
  };
  Registration on_cancel(std::function<void()> hook) const;

  // Sleeps up to `ms` milliseconds; returns false when cancelled meanwhile.
  bool sleep_for(std::chrono::milliseconds ms) const;

  // Cancels this token when `stop` is requested, for as long as the result lives.
  std::stop_callback<std::function<void()>> link(std::stop_token stop) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
};

}  // namespace kavrin::net
