#include "party_watch.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tovaro/logging/log.hpp"
#include "tovaro/protocol/party.hpp"

namespace tovaro::server {

namespace {

using steady = std::chrono::steady_clock;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "tovaro_server";
constexpr log::LogFailure watch_done{kTarget, "party watch failed", "error"};

}  // namespace

std::string party_event(const protocol::PartySnapshot& party) {
  std::string event = "event: party\ndata: ";
  event += protocol::to_json(party);
  // The blank line ends the event; without it a browser would go on collecting lines and not
  // dispatch it.
  event += "\n\n";
  return event;
}

// The event a subscriber has not taken yet. The watch delivers into it from its own thread;
// the subscriber takes it on its own.
struct PartySubscriber::Slot : std::enable_shared_from_this<Slot> {
  explicit Slot(asio::any_io_executor executor) : executor(executor), signal(executor) {}

  // Replaces the pending event (any thread).
  void deliver(std::shared_ptr<const std::string> event) {
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      pending = std::move(event);
      wake = std::exchange(waiting, false);
    }
    if (wake) asio::post(executor, [self = shared_from_this()] { self->signal.cancel(); });
  }

  // The newest event as soon as there is one; the heartbeat when none comes within `heartbeat`.
  asio::awaitable<std::string> take(std::chrono::milliseconds heartbeat) {
    const auto deadline = steady::now() + heartbeat;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (pending) {
          auto event = std::move(pending);
          co_return *event;
        }
        waiting = true;
      }
      // `deliver` posts the cancel to this executor, so it cannot run before the wait starts.
      signal.expires_at(deadline);
      auto [ec] = co_await signal.async_wait(tuple_awaitable);
      {
        std::lock_guard lock(mutex);
        waiting = false;
      }
      if (!ec) co_return std::string(party_stream_heartbeat);
    }
  }

  asio::any_io_executor executor;
  asio::steady_timer signal;  // a wait in `take`, cut short by `deliver`
  std::mutex mutex;
  std::shared_ptr<const std::string> pending;
  bool waiting = false;
};

PartySubscriber::PartySubscriber(std::shared_ptr<PartyWatch> watch, std::shared_ptr<Slot> slot)
    : watch_(std::move(watch)), slot_(std::move(slot)) {}

PartySubscriber::~PartySubscriber() {
  watch_->unsubscribe(slot_);
}

asio::awaitable<std::optional<std::string>> PartySubscriber::next() {
  if (!started_) {
    started_ = true;
    co_return std::string(party_stream_preamble);
  }
  co_return co_await slot_->take(watch_->config().heartbeat);
}

// The writer settles every message it takes (one past its turn deadline is not written, any
// other within the send limit) and, when the connection ends, every message left; so the
// sender's wait on `done` ends within `open_limit` and the send limit without a deadline of
// its own (which would cost every vote a timer in the reactor's queue).
struct PartyWatch::Delivery {
  explicit Delivery(asio::any_io_executor executor) : done(executor, steady::time_point::max()) {}

  // The writer's verdict, once.
  void settle(bool ok) {
    if (settled) return;
    settled = true;
    written = ok;
    done.cancel();
  }

  asio::steady_timer done;
  steady::time_point turn_deadline;  // a write not started by then is not started at all
  bool settled = false;
  bool written = false;
};

PartyWatch::PartyWatch(asio::any_io_executor executor, PartyWatchConfig config, DaemonLimits limits)
    : executor_(executor),
      config_(std::move(config)),
      limits_(limits),
      idle_since_(steady::now()),
      wake_writer_(std::in_place, executor),
      party_known_(std::in_place, executor, steady::time_point::max()) {}

std::unique_ptr<PartySubscriber> PartyWatch::subscribe(asio::any_io_executor executor) {
  std::lock_guard lock(mutex_);
  if (subscribers_.size() >= config_.max_subscribers) return nullptr;
  auto slot = std::make_shared<PartySubscriber::Slot>(executor);
  if (latest_event_) slot->deliver(latest_event_);
  subscribers_.push_back(slot);
  start_locked();
  return std::make_unique<PartySubscriber>(shared_from_this(), std::move(slot));
}

void PartyWatch::unsubscribe(const std::shared_ptr<PartySubscriber::Slot>& slot) {
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, slot);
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
  // Uses are counted apart from subscribers, so `max_subscribers` does not limit them.
  ++users_;
  start_locked();
}

void PartyWatch::remove_user() {
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    // The count is unsigned, so each call must pair with one `add_user`; `Use` sees to that.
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

// The caller holds `mutex_`. `running_` is set before the post, so a second caller cannot start a
// second run.
void PartyWatch::start_locked() {
  if (running_ || shut_down_) return;
  running_ = true;
  // Posted: spawning on the watch's own thread would start the run at once, under this lock.
  asio::post(executor_, [self = shared_from_this()] {
    asio::co_spawn(self->executor_, run(self), watch_done);
  });
}

bool PartyWatch::stop_if_idle() {
  std::optional<protocol::PartySnapshot> forgotten;
  std::lock_guard lock(mutex_);
  if (!subscribers_.empty() || users_ > 0) return false;
  if (steady::now() - idle_since_ < config_.linger) return false;
  running_ = false;
  latest_event_.reset();
  forgotten = std::exchange(party_, std::nullopt);
  offline_announced_ = false;
  return true;
}

void PartyWatch::publish(std::shared_ptr<const std::string> event) {
  std::vector<std::shared_ptr<PartySubscriber::Slot>> subscribers;
  {
    std::lock_guard lock(mutex_);
    latest_event_ = event;
    subscribers = subscribers_;
  }
  for (auto& subscriber : subscribers) subscriber->deliver(event);
}

void PartyWatch::publish_party(protocol::PartySnapshot party) {
  auto event = std::make_shared<const std::string>(party_and_credits_event(party));
  if (offline_announced_) {
    log::info(kTarget, "party watch follows the party again");
    offline_announced_ = false;
  }
  std::optional<protocol::PartySnapshot> replaced;  // let go of outside the lock
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(party_, std::move(party));
  }
  publish(std::move(event));
  party_known_->cancel();
}

void PartyWatch::forget_party() {
  std::optional<protocol::PartySnapshot> forgotten;
  std::lock_guard lock(mutex_);
  forgotten = std::exchange(party_, std::nullopt);
}

bool PartyWatch::party_known() const {
  std::lock_guard lock(mutex_);
  return party_.has_value();
}

void PartyWatch::shut_down() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  // No thread runs the watch any more: what holds its context goes now, while it still exists.
  link_.reset();
  outbox_.clear();
  wake_writer_.reset();
  party_known_.reset();
}

// The connection's read is waiting: cut it short so that the watch looks at its users again.
void PartyWatch::wake() {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
  }
  asio::post(executor_, [self = shared_from_this()] {
    // Without a link the run is opening one or pausing, and it checks `should_stop` itself
    // afterwards.
    if (self->link_) self->link_->read_wait.cancel();
  });
}

asio::awaitable<void> PartyWatch::run(std::shared_ptr<PartyWatch> self) {
  const auto endpoint = check_daemon_addr(self->config_.daemon_addr);
  asio::steady_timer pause(self->executor_);
  while (!self->stop_if_idle()) {
    std::expected<DaemonLinkPtr, std::string> opened = std::unexpected(std::string());
    if (endpoint) {
      opened = co_await open_daemon_link(self->executor_, *endpoint, self->config_.daemon_addr,
                                         self->limits_);
    } else {
      opened = std::unexpected(endpoint.error().reason);
    }
    if (opened) {
      {
        std::lock_guard lock(self->mutex_);
        ++self->connections_opened_;
      }
      if (co_await follow(self, std::move(*opened)) == FollowEnd::stopped) co_return;
    } else if (!self->offline_announced_) {
      log::warn(kTarget, "party watch cannot reach the daemon",
                {{"daemon", self->config_.daemon_addr}, {"error", opened.error()}});
    }
    if (!self->offline_announced_) {
      self->offline_announced_ = true;
      self->publish(std::make_shared<const std::string>(party_offline_event));
    }
    if (self->stop_if_idle()) co_return;
    pause.expires_after(self->config_.retry);
    co_await pause.async_wait(tuple_awaitable);
  }
}

// Follows one connection: the reader takes the daemon's parties while the writer drains the
// outbox, the hello first; the connection is closed once both have ended.
asio::awaitable<PartyWatch::FollowEnd> PartyWatch::follow(std::shared_ptr<PartyWatch> self,
                                                          DaemonLinkPtr link) {
  using namespace asio::experimental::awaitable_operators;
  self->link_ = link;
  self->outbox_.push_back({protocol::to_json(protocol::client::Hello{}), nullptr});
  const FollowEnd end = co_await (read_parties(self, link) && write_outbox(self, link));
  close_link(link);
  self->forget_party();
  if (end == FollowEnd::lost) {
    log::warn(kTarget, "party watch lost the daemon", {{"daemon", self->config_.daemon_addr}});
  } else if (end == FollowEnd::no_welcome && !self->offline_announced_) {
    log::warn(kTarget, "party watch got no welcome from the daemon",
              {{"daemon", self->config_.daemon_addr},
               {"limit_ms", std::to_string(self->limits_.reply.count())}});
  }
  co_return end;
}

// Reads the daemon's messages and publishes each party, until the connection ends, no
// welcome came within the reply limit, or nobody needs the watch any more.
asio::awaitable<PartyWatch::FollowEnd> PartyWatch::read_parties(std::shared_ptr<PartyWatch> self,
                                                                DaemonLinkPtr link) {
  const auto welcome_deadline = steady::now() + self->limits_.reply;
  bool welcomed = false;
  FollowEnd end = FollowEnd::lost;
  for (;;) {
    // Woken early by `wake` when the last user goes.
    const auto deadline = welcomed ? steady::now() + self->config_.linger : welcome_deadline;
    auto message = co_await next_message(link, deadline);
    if (!message) {
      if (link->ended) break;
      if (self->stop_if_idle()) {
        end = FollowEnd::stopped;
        break;
      }
      if (!welcomed && steady::now() >= welcome_deadline) {
        end = FollowEnd::no_welcome;
        break;
      }
      continue;
    }
    protocol::PartySnapshot* party = protocol::party_of(*message);
    if (!party) continue;
    welcomed = true;
    self->publish_party(std::move(*party));
  }
  self->link_.reset();
  self->wake_writer_->cancel();
  co_return end;
}

// Writes what waits in the outbox, in order, while the connection is followed; what is left
// when it ends is not written.
asio::awaitable<void> PartyWatch::write_outbox(std::shared_ptr<PartyWatch> self,
                                               DaemonLinkPtr link) {
  while (self->link_ == link && !link->ended) {
    if (self->outbox_.empty()) {
      self->wake_writer_->expires_at(steady::time_point::max());
      co_await self->wake_writer_->async_wait(tuple_awaitable);
      continue;
    }
    Outgoing out = std::move(self->outbox_.front());
    self->outbox_.pop_front();
    if (out.sent && steady::now() >= out.sent->turn_deadline) {
      out.sent->settle(false);
      continue;
    }
    co_await send_text(link, std::move(out.text));
    if (out.sent) out.sent->settle(!link->ended);
    if (link->ended) {
      // The reader's pending read fails with the socket, and the reader sees the end.
      drop_link(*link);
      link->read_wait.cancel();
    }
  }
  for (Outgoing& out : self->outbox_) {
    if (out.sent) out.sent->settle(false);
  }
  self->outbox_.clear();
}

asio::awaitable<std::expected<void, WatchProblem>> PartyWatch::ready() {
  if (!party_known()) {
    auto waited = asio::co_spawn(
        executor_, wait_for_party(shared_from_this(), steady::now() + config_.open_limit),
        asio::use_awaitable);
    co_await std::move(waited);
    if (!party_known()) co_return std::unexpected(WatchProblem::unreachable);
  }
  co_return std::expected<void, WatchProblem>{};
}

// Waits on the watch's executor until a party is known or `deadline` passes.
asio::awaitable<void> PartyWatch::wait_for_party(std::shared_ptr<PartyWatch> self,
                                                 steady::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(self->executor_, deadline);
  while (self->party_known_ && !self->party_known() && steady::now() < deadline) {
    auto woken = co_await (self->party_known_->async_wait(tuple_awaitable) ||
                           limit.async_wait(tuple_awaitable));
    if (woken.index() == 1) co_return;
  }
}

asio::awaitable<std::expected<std::optional<PartyMember>, WatchProblem>> PartyWatch::member(
    protocol::PlayerId player) {
  auto is_ready = co_await ready();
  if (!is_ready) co_return std::unexpected(is_ready.error());
  auto found = read_party([&player](const protocol::PartySnapshot& party) {
    const bool in_party =
        std::ranges::find(party.players, player, &protocol::Player::id) != party.players.end();
    return in_party ? std::optional(PartyMember{player, protocol::vote_pending(party)})
                    : std::nullopt;
  });
  if (!found) co_return std::unexpected(WatchProblem::unreachable);
  co_return std::move(*found);
}

asio::awaitable<bool> PartyWatch::send(protocol::ClientMessage message) {
  return asio::co_spawn(executor_, send_here(shared_from_this(), protocol::to_json(message)),
                        asio::use_awaitable);
}

asio::awaitable<bool> PartyWatch::send_here(std::shared_ptr<PartyWatch> self, std::string text) {
  auto link = self->link_;
  if (!link || link->ended) co_return false;
  auto sent = std::make_shared<Delivery>(self->executor_);
  sent->turn_deadline = steady::now() + self->config_.open_limit;
  self->outbox_.push_back({std::move(text), sent});
  self->wake_writer_->cancel();
  co_await sent->done.async_wait(tuple_awaitable);
  co_return sent->written;
}

}  // namespace tovaro::server
