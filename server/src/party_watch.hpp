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
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "join_link.hpp"
#include "queue.hpp"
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

// The "party" event carrying `party` as the protocol library writes it. The watch sends it
// together with a "credits" event (see queue.hpp) in one text, so that a phone always gets
// both; readers that know only "party" pass over the other.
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

  // The queue's one serialising owner. Edits take turns, in the order they come; each is
  // applied (see queue.hpp) to the newest list the watch knows: the one it last sent itself
  // until the daemon's snapshot shows that list (or `open_limit` has passed), else the
  // latest snapshot's. Then "set_playlist" goes out with the whole list, and the edit is
  // credited. A refusal sends nothing; 502 when there is no party or the send failed.
  asio::awaitable<std::expected<void, Refusal>> edit_queue(QueueEdit edit);
  // Sends "set_setting" for `change` (already checked), credited to `by`; false when it
  // could not be sent.
  asio::awaitable<bool> change_setting(SettingChange change, protocol::PlayerId by);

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

  // The queue's part of the watch (party_watch_queue.cpp), on the watch's executor.
  struct QueueTurn {
    asio::steady_timer* timer;
    bool granted = false;
  };
  static asio::awaitable<std::expected<void, Refusal>> edit_queue_here(
      std::shared_ptr<PartyWatch> self, QueueEdit edit);
  // The text of "set_playlist" for `edit`, credited and kept as the list last sent.
  std::expected<std::string, Refusal> make_queue_edit(const protocol::PartySnapshot& party,
                                                      const QueueEdit& edit);
  static asio::awaitable<bool> take_queue_turn(std::shared_ptr<PartyWatch> self,
                                               std::chrono::steady_clock::time_point deadline);
  void pass_queue_turn();
  static asio::awaitable<bool> change_setting_here(std::shared_ptr<PartyWatch> self,
                                                   SettingChange change, protocol::PlayerId by);
  protocol::PlaylistSnapshot newest_playlist(const protocol::PartySnapshot& party);
  // The event for a new snapshot from the daemon: the party, then the credits, which first
  // forget what left the queue.
  std::string party_and_credits_event(const protocol::PartySnapshot& party);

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
  QueueCredits credits_;
  std::optional<std::vector<protocol::PlaylistEntry>> sent_playlist_;  // not yet seen back
  std::chrono::steady_clock::time_point sent_playlist_at_;
  bool queue_editing_ = false;
  std::deque<QueueTurn*> queue_turns_;  // edits waiting for their turn, first come first
};

}  // namespace tovaro::server
