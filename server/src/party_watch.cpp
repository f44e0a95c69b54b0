#include "party_watch.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tovaro/logging/log.hpp"
#include "tovaro/protocol/messages.hpp"
#include "tovaro/protocol/party.hpp"

namespace tovaro::server {

namespace {

using steady = std::chrono::steady_clock;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "tovaro_server";
constexpr log::LogFailure watch_done{kTarget, "party watch failed", "error"};

// Cuts short every wait in `waiters` (each a timer of a coroutine on this executor).
void notify_all(std::vector<asio::steady_timer*>& waiters) {
  for (auto* timer : waiters) timer->cancel();
  waiters.clear();
}

// Waits until `waiters` is notified or `deadline` passes.
asio::awaitable<void> wait_in(std::vector<asio::steady_timer*>& waiters,
                              steady::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline);
  waiters.push_back(&timer);
  co_await timer.async_wait(tuple_awaitable);
  std::erase(waiters, &timer);
}

}  // namespace

std::string party_event(const protocol::PartySnapshot& party) {
  std::string event = "event: party\ndata: ";
  event += protocol::to_json(party);
  event += "\n\n";
  return event;
}

PartySubscriber::PartySubscriber(asio::any_io_executor executor)
    : executor_(executor), signal_(executor) {}

asio::awaitable<std::string> PartySubscriber::next(std::chrono::milliseconds heartbeat) {
  const auto deadline = steady::now() + heartbeat;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (pending_) {
        auto event = std::move(pending_);
        co_return *event;
      }
      waiting_ = true;
    }
    // `deliver` posts the cancel to this executor, so it cannot run before the wait starts.
    signal_.expires_at(deadline);
    auto [ec] = co_await signal_.async_wait(tuple_awaitable);
    {
      std::lock_guard lock(mutex_);
      waiting_ = false;
    }
    if (!ec) co_return std::string(party_stream_heartbeat);
  }
}

void PartySubscriber::deliver(std::shared_ptr<const std::string> event) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(event);
    wake = std::exchange(waiting_, false);
  }
  if (wake) asio::post(executor_, [self = shared_from_this()] { self->signal_.cancel(); });
}

PartyWatch::PartyWatch(asio::any_io_executor executor, PartyWatchConfig config)
    : executor_(executor), config_(std::move(config)), idle_since_(steady::now()) {}

PartySubscriberPtr PartyWatch::subscribe(asio::any_io_executor executor) {
  std::lock_guard lock(mutex_);
  if (subscribers_.size() >= config_.max_subscribers) return nullptr;
  auto subscriber = std::make_shared<PartySubscriber>(executor);
  if (latest_event_) subscriber->deliver(latest_event_);
  subscribers_.push_back(subscriber);
  start_locked();
  return subscriber;
}

void PartyWatch::unsubscribe(const PartySubscriberPtr& subscriber) {
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, subscriber);
    idle = subscribers_.empty() && users_ == 0;
    if (idle) idle_since_ = steady::now();
  }
  if (idle) wake();
}

PartyWatch::Use::Use(std::shared_ptr<PartyWatch> watch) : watch_(std::move(watch)) {
  watch_->add_user();
}

PartyWatch::Use::~Use() {
  watch_->remove_user();
}

void PartyWatch::add_user() {
  std::lock_guard lock(mutex_);
  ++users_;
  start_locked();
}

void PartyWatch::remove_user() {
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    --users_;
    idle = subscribers_.empty() && users_ == 0;
    if (idle) idle_since_ = steady::now();
  }
  if (idle) wake();
}

std::size_t PartyWatch::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

std::size_t PartyWatch::connections_opened() const {
  std::lock_guard lock(mutex_);
  return connections_opened_;
}

void PartyWatch::start_locked() {
  if (running_ || shut_down_) return;
  running_ = true;
  // Posted: spawning on the watch's own thread would start the run at once, under this lock.
  asio::post(executor_, [self = shared_from_this()] {
    asio::co_spawn(self->executor_, run(self), watch_done);
  });
}

// True once nobody has used the watch for `linger`; the watch is then stopped and forgets
// the party, so that the next subscriber starts from nothing. Called on the watch's executor.
bool PartyWatch::should_stop() {
  std::lock_guard lock(mutex_);
  if (!subscribers_.empty() || users_ > 0) return false;
  if (steady::now() - idle_since_ < config_.linger) return false;
  running_ = false;
  latest_event_.reset();
  party_.reset();
  offline_announced_ = false;
  return true;
}

void PartyWatch::publish(std::shared_ptr<const std::string> event) {
  std::vector<PartySubscriberPtr> subscribers;
  {
    std::lock_guard lock(mutex_);
    latest_event_ = event;
    subscribers = subscribers_;
  }
  for (auto& subscriber : subscribers) subscriber->deliver(event);
}

void PartyWatch::shut_down() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  // No thread runs the watch any more: its connection goes now, while its context still exists.
  link_.reset();
}

// The connection's read is waiting: cut it short so that the watch looks at its users again.
void PartyWatch::wake() {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
  }
  asio::post(executor_, [self = shared_from_this()] {
    if (self->link_) self->link_->read_wait.cancel();
  });
}

asio::awaitable<void> PartyWatch::run(std::shared_ptr<PartyWatch> self) {
  const auto endpoint = check_daemon_addr(self->config_.daemon_addr);
  asio::steady_timer pause(self->executor_);
  while (!self->should_stop()) {
    std::expected<DaemonLinkPtr, std::string> opened = std::unexpected(std::string());
    if (endpoint) {
      const auto limit = self->config_.open_limit;
      opened = co_await open_daemon_link(self->executor_, *endpoint, self->config_.daemon_addr,
                                         DaemonLimits{limit, limit, limit});
    } else {
      opened = std::unexpected(endpoint.error().reason);
    }
    if (opened) {
      {
        std::lock_guard lock(self->mutex_);
        ++self->connections_opened_;
      }
      if (co_await follow(self, std::move(*opened))) co_return;
    } else if (!self->offline_announced_) {
      log::warn(kTarget, "party watch cannot reach the daemon",
                {{"daemon", self->config_.daemon_addr}, {"error", opened.error()}});
    }
    if (!self->offline_announced_) {
      self->offline_announced_ = true;
      self->publish(std::make_shared<const std::string>(party_offline_event));
    }
    if (self->should_stop()) co_return;
    pause.expires_after(self->config_.retry);
    co_await pause.async_wait(tuple_awaitable);
  }
}

// Reads the daemon's messages until the connection ends (false) or nobody needs it any more
// (true: the watch has stopped).
asio::awaitable<bool> PartyWatch::follow(std::shared_ptr<PartyWatch> self, DaemonLinkPtr link) {
  self->link_ = link;
  std::string hello = protocol::to_json(protocol::client::Hello{});
  co_await send_text(link, std::move(hello));
  bool stopped = false;
  while (!link->ended && !stopped) {
    // Woken early by `wake` when the last user goes.
    auto frame = co_await next_text_frame(link, steady::now() + self->config_.linger);
    if (!frame) {
      if (!link->ended) stopped = self->should_stop();
      continue;
    }
    auto message = protocol::decode_server_message(*frame);
    if (!message) continue;
    protocol::PartySnapshot* party = protocol::party_of(*message);
    if (!party) continue;
    auto event = std::make_shared<const std::string>(self->party_and_credits_event(*party));
    self->party_ = std::move(*party);
    if (self->offline_announced_) {
      log::info(kTarget, "party watch follows the party again");
      self->offline_announced_ = false;
    }
    self->publish(std::move(event));
    notify_all(self->ready_waiters_);
  }
  close_link(link);
  self->link_.reset();
  self->party_.reset();
  notify_all(self->write_waiters_);
  if (!stopped) {
    log::warn(kTarget, "party watch lost the daemon", {{"daemon", self->config_.daemon_addr}});
  }
  co_return stopped;
}

asio::awaitable<std::expected<protocol::PartySnapshot, WatchProblem>> PartyWatch::party() {
  return asio::co_spawn(executor_, party_here(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<std::expected<protocol::PartySnapshot, WatchProblem>> PartyWatch::party_here(
    std::shared_ptr<PartyWatch> self) {
  const auto deadline = steady::now() + self->config_.open_limit;
  while (!self->party_ && steady::now() < deadline) {
    co_await wait_in(self->ready_waiters_, deadline);
  }
  if (!self->party_) co_return std::unexpected(WatchProblem::unreachable);
  co_return *self->party_;
}

asio::awaitable<bool> PartyWatch::send(std::string text) {
  return asio::co_spawn(executor_, send_here(shared_from_this(), std::move(text)),
                        asio::use_awaitable);
}

asio::awaitable<bool> PartyWatch::send_here(std::shared_ptr<PartyWatch> self, std::string text) {
  // One write at a time on the connection.
  const auto deadline = steady::now() + self->config_.open_limit;
  while (self->writing_ && steady::now() < deadline) {
    co_await wait_in(self->write_waiters_, deadline);
  }
  auto link = self->link_;
  if (self->writing_ || !link || link->ended) co_return false;
  self->writing_ = true;
  co_await send_text(link, std::move(text));
  self->writing_ = false;
  if (!self->write_waiters_.empty()) self->write_waiters_.front()->cancel();
  co_return !link->ended;
}

}  // namespace tovaro::server
