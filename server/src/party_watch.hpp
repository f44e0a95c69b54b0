#pragma once
// The server's one connection to the daemon that follows the party for every phone.
//
// The connection opens when the first phone subscribes (or a vote or leave needs it), says
// hello with role overlay and keeps the newest party of every "welcome" and "party_state".
// While anyone uses it, a lost or refused connection is tried again every `retry`; it closes
// `linger` after the last user has gone. However many phones follow the party, there is one
// connection.
//
// Each subscriber holds at most one event that it has not taken yet: a newer one replaces it
// (latest wins), so a phone that reads slowly or not at all never makes the server keep a
// backlog. Events are the texts of a Server-Sent Events stream.
//
// The watch's own work runs on the executor it is given; subscribers wait on theirs. Every
// public member may be called from any thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "daemon_link.hpp"
#include "tovaro/protocol/types.hpp"
#include "tovaro/server/config.hpp"

namespace tovaro::server {

namespace asio = boost::asio;

// The stream's first lines: how long the browser waits before it reconnects by itself.
inline constexpr std::string_view party_stream_preamble = "retry: 2000\n\n";
// A comment line: keeps phones and Wi-Fi from closing a quiet stream.
inline constexpr std::string_view party_stream_heartbeat = ": keep-alive\n\n";
// Sent when the watch loses the daemon (and when it cannot reach it at all).
inline constexpr std::string_view party_offline_event = "event: offline\ndata: {}\n\n";

// The "party" event carrying `party` as the protocol library writes it.
std::string party_event(const protocol::PartySnapshot& party);

// One phone following the party.
class PartySubscriber : public std::enable_shared_from_this<PartySubscriber> {
 public:
  explicit PartySubscriber(asio::any_io_executor executor);

  // The newest event not yet taken, as soon as there is one; the heartbeat comment when none
  // comes within `heartbeat`. To be awaited on the subscriber's executor, one wait at a time.
  asio::awaitable<std::string> next(std::chrono::milliseconds heartbeat);

  // Replaces the pending event (any thread).
  void deliver(std::shared_ptr<const std::string> event);

 private:
  asio::any_io_executor executor_;
  asio::steady_timer signal_;  // a wait in `next`, cut short by `deliver`
  std::mutex mutex_;
  std::shared_ptr<const std::string> pending_;
  bool waiting_ = false;
};

using PartySubscriberPtr = std::shared_ptr<PartySubscriber>;

enum class WatchProblem { unreachable };

class PartyWatch : public std::enable_shared_from_this<PartyWatch> {
 public:
  PartyWatch(asio::any_io_executor executor, PartyWatchConfig config);

  const PartyWatchConfig& config() const { return config_; }

  // A new subscriber waiting on `executor`, given the newest event at once when there is
  // one; none when `max_subscribers` already follow the party.
  PartySubscriberPtr subscribe(asio::any_io_executor executor);
  void unsubscribe(const PartySubscriberPtr& subscriber);

  // Keeps the connection wanted while a vote or leave is on its way, like a subscriber.
  class Use {
   public:
    explicit Use(std::shared_ptr<PartyWatch> watch);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use();

   private:
    std::shared_ptr<PartyWatch> watch_;
  };

  // The newest party, once the connection is open and the daemon has sent one, waiting at
  // most `open_limit` for it. To be awaited on any executor while a `Use` is held.
  asio::awaitable<std::expected<protocol::PartySnapshot, WatchProblem>> party();
  // Sends one message over the connection; false when it could not be sent.
  asio::awaitable<bool> send(std::string text);

  // Called when the server stops, once its threads have ended and before their contexts go:
  // the connection is let go, and nothing is posted to the watch's executor any more (the
  // streams still ending let go quietly).
  void shut_down();

  std::size_t subscriber_count() const;
  // Connections opened so far (for tests and the benchmark's checks).
  std::size_t connections_opened() const;

 private:
  friend class Use;
  void add_user();
  void remove_user();
  void start_locked();
  bool should_stop();
  void publish(std::shared_ptr<const std::string> event);
  void wake();

  static asio::awaitable<void> run(std::shared_ptr<PartyWatch> self);
  static asio::awaitable<bool> follow(std::shared_ptr<PartyWatch> self, DaemonLinkPtr link);
  static asio::awaitable<std::expected<protocol::PartySnapshot, WatchProblem>> party_here(
      std::shared_ptr<PartyWatch> self);
  static asio::awaitable<bool> send_here(std::shared_ptr<PartyWatch> self, std::string text);

  asio::any_io_executor executor_;
  const PartyWatchConfig config_;

  // Shared with other threads.
  mutable std::mutex mutex_;
  std::vector<PartySubscriberPtr> subscribers_;
  std::size_t users_ = 0;
  std::chrono::steady_clock::time_point idle_since_;
  bool running_ = false;
  bool shut_down_ = false;
  std::shared_ptr<const std::string> latest_event_;
  std::size_t connections_opened_ = 0;

  // Touched on the watch's executor only.
  DaemonLinkPtr link_;
  std::optional<protocol::PartySnapshot> party_;  // while connected and known
  bool offline_announced_ = false;
  std::vector<asio::steady_timer*> ready_waiters_;  // `party_here` calls waiting for a party
  bool writing_ = false;
  std::vector<asio::steady_timer*> write_waiters_;  // `send_here` calls waiting their turn
};

}  // namespace tovaro::server
