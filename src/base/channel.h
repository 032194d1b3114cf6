// Unbounded multi-producer channel and one-shot slot. Tasks are std::jthread with a
// stop_token; these carry values between them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kavrin::base {

enum class RecvStatus { Ok, Timeout, Closed };

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { add(); }
  Sender(const Sender& o) : s_(o.s_) { add(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!s_) return false;
    {
      std::lock_guard lk(s_->mu);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return true;
  }
  // Like send, but first offers the value to `merge(last_queued, value)`, under the channel's
  // lock: when it returns true the value was folded into the last value still waiting, and
  // nothing is queued. So a producer that outruns its reader can keep the backlog bounded.
  template <class Merge>
  bool send_merge(T value, Merge&& merge) const {
    if (!s_) return false;
    {
      std::lock_guard lk(s_->mu);
      if (!s_->receiver_alive) return false;
      if (!s_->queue.empty() && merge(s_->queue.back(), value)) return true;
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return true;
  }
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lk(s_->mu);
    return !s_->receiver_alive;
  }
  bool valid() const { return s_ != nullptr; }
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      --s_->senders;
    }
    s_->cv.notify_all();
    s_.reset();
  }

 private:
  void add() {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives; nullopt once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop(lk);
  }
  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->mu);
    return pop(lk);
  }
  template <class Rep, class Period>
  RecvStatus recv_for(T& out, std::chrono::duration<Rep, Period> d) {
    if (!s_) return RecvStatus::Closed;
    std::unique_lock lk(s_->mu);
    if (!s_->cv.wait_for(lk, d, [&] { return !s_->queue.empty() || s_->senders == 0; }))
      return RecvStatus::Timeout;
    if (s_->queue.empty()) return RecvStatus::Closed;
    out = std::move(s_->queue.front());
    s_->queue.pop_front();
    return RecvStatus::Ok;
  }
  // Drops the receiving end: later sends fail.
  void close() {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    s_->receiver_alive = false;
    s_->queue.clear();
  }
  bool valid() const { return s_ != nullptr; }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// One value, sent once.
namespace detail {
template <class T>
struct OneShotState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    drop();
    s_ = std::move(o.s_);
    return *this;
  }
  ~OneShotSender() { drop(); }
  // False when the receiver is gone or a value was already sent.
  bool send(T v) {
    if (!s_) return false;
    bool ok;
    {
      std::lock_guard lk(s_->mu);
      ok = s_->receiver_alive && !s_->value;
      if (ok) s_->value = std::move(v);
      s_->sender_alive = false;
    }
    s_->cv.notify_all();
    s_.reset();
    return ok;
  }
  bool valid() const { return s_ != nullptr; }
  // Whether both ends share one slot.
  bool same_slot(const void* id) const { return s_.get() == id; }
  const void* id() const { return s_.get(); }

 private:
  void drop() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      s_->sender_alive = false;
    }
    s_->cv.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    s_->receiver_alive = false;
  }
  // nullopt when the sender was dropped without sending.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->value.has_value() || !s_->sender_alive; });
    return std::move(s_->value);
  }
  template <class Rep, class Period>
  RecvStatus recv_for(T& out, std::chrono::duration<Rep, Period> d) {
    if (!s_) return RecvStatus::Closed;
    std::unique_lock lk(s_->mu);
    if (!s_->cv.wait_for(lk, d, [&] { return s_->value.has_value() || !s_->sender_alive; }))
      return RecvStatus::Timeout;
    if (!s_->value) return RecvStatus::Closed;
    out = std::move(*s_->value);
    s_->value.reset();
    return RecvStatus::Ok;
  }
  const void* id() const { return s_.get(); }

 private:
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace kavrin::base
