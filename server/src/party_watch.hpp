#pragma once
// The server's one connection to the daemon that follows the party for every phone.
//
// The connection opens when the first phone subscribes (or a route needs it), says hello with
// role overlay and keeps the newest party of every "welcome" and "party_state". Each wait on
// the daemon is bounded by the server's daemon limits: the connection's opening, each message
// sent, and the first party (the welcome) after the hello. While anyone uses the watch, a
// connection that is lost, refused or never welcomed is announced to the phones (`offline`),
// closed and tried again every `retry`; it closes `linger` after the last user has gone.
// However many phones follow the party, there is one connection.
//
// The party flows one way: daemon link → watch → each subscriber, which is the body of its
// phone's event stream. Each subscriber holds at most one event that it has not taken yet: a
// newer one replaces it (latest wins), so a phone that reads slowly or not at all never makes
// the server keep a backlog. Events are the texts of a Server-Sent Events stream.
//
// Messages to the daemon wait in the watch's outbox and are written in order by its writer.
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
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "daemon_link.hpp"
#include "http.hpp"
#include "queue.hpp"
#include "tovaro/protocol/messages.hpp"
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

class PartyWatch;

// One phone following the party: the body of its event stream. It gives the preamble, then
// the newest event not yet taken as soon as there is one, and the heartbeat comment when none
// comes for the watch's `heartbeat`; it never ends by itself. It stops following the party
// when it is destroyed. Awaited on the executor it was subscribed with, one wait at a time.
class PartySubscriber final : public BodySource {
 public:
  struct Slot;  // the pending event, shared with the watch that delivers into it

  PartySubscriber(std::shared_ptr<PartyWatch> watch, std::shared_ptr<Slot> slot);
  ~PartySubscriber() override;
  PartySubscriber(const PartySubscriber&) = delete;
  PartySubscriber& operator=(const PartySubscriber&) = delete;

  asio::awaitable<std::optional<std::string>> next() override;

 private:
  std::shared_ptr<PartyWatch> watch_;
  std::shared_ptr<Slot> slot_;
  bool started_ = false;
};

enum class WatchProblem { unreachable };

// A player of the newest party, and what the party asks of them.
struct PartyMember {
  protocol::PlayerId player;
  bool vote_pending = false;  // the party waits for votes (`protocol::vote_pending`)
};

class PartyWatch : public std::enable_shared_from_this<PartyWatch> {
 public:
  PartyWatch(asio::any_io_executor executor, PartyWatchConfig config, DaemonLimits limits);

  const PartyWatchConfig& config() const { return config_; }

  // A new subscriber waiting on `executor`, given the newest event at once when there is
  // one; none when `max_subscribers` already follow the party.
  std::unique_ptr<PartySubscriber> subscribe(asio::any_io_executor executor);

  // Keeps the connection wanted while a route's request is on its way, like a subscriber.
  class Use {
   public:
    explicit Use(std::shared_ptr<PartyWatch> watch);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use();

   private:
    std::shared_ptr<PartyWatch> watch_;
  };

  // The following members are for routes, each awaited on any executor while a `Use` is held.

  // Waits at most `open_limit` for the connection to be open and the daemon to have sent a
  // party (at once when it has); unreachable when none came by then.
  asio::awaitable<std::expected<void, WatchProblem>> ready();
  // `read` applied to the newest party under the watch's lock (it must not call the watch);
  // none while no party is known. `ready` first waits for one.
  template <class Read>
  auto read_party(Read read) const
      -> std::optional<std::invoke_result_t<Read&, const protocol::PartySnapshot&>> {
    std::lock_guard lock(mutex_);
    if (!party_) return std::nullopt;
    return read(*party_);
  }
  // `player` as the newest party has it (none when it is not in the party), after `ready`.
  asio::awaitable<std::expected<std::optional<PartyMember>, WatchProblem>> member(
      protocol::PlayerId player);
  // Sends `message` on the watch's connection, behind what waits in its outbox: true once it
  // has been written, false when there is no connection or it could not be written within
  // `open_limit` and the send limit.
  asio::awaitable<bool> send(protocol::ClientMessage message);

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
  friend class PartySubscriber;
  friend class Use;

  // How following one connection ended.
  enum class FollowEnd {
    stopped,     // nobody used the watch for `linger`: it has stopped
    lost,        // the connection failed or the daemon closed it
    no_welcome,  // the daemon sent no party within the reply limit after the hello
  };
  // How a route's message fared in the outbox: its sender waits on `done`.
  struct Delivery;
  // A message in the outbox; `sent` (none for the hello) learns how its write went.
  struct Outgoing {
    std::string text;
    std::shared_ptr<Delivery> sent;
  };

  void unsubscribe(const std::shared_ptr<PartySubscriber::Slot>& slot);
  void add_user();
  void remove_user();
  void start_locked();
  // Stops the watch once nobody has used it for `linger`, forgetting the party so that the
  // next user starts from nothing; true when it has stopped. Called on the watch's executor.
  bool stop_if_idle();
  void publish(std::shared_ptr<const std::string> event);
  void publish_party(protocol::PartySnapshot party);
  void forget_party();
  bool party_known() const;
  void wake();

  static asio::awaitable<void> run(std::shared_ptr<PartyWatch> self);
  static asio::awaitable<FollowEnd> follow(std::shared_ptr<PartyWatch> self, DaemonLinkPtr link);
  static asio::awaitable<FollowEnd> read_parties(std::shared_ptr<PartyWatch> self,
                                                 DaemonLinkPtr link);
  static asio::awaitable<void> write_outbox(std::shared_ptr<PartyWatch> self, DaemonLinkPtr link);
  static asio::awaitable<void> wait_for_party(std::shared_ptr<PartyWatch> self,
                                              std::chrono::steady_clock::time_point deadline);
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
  const DaemonLimits limits_;

  // Shared with other threads.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<PartySubscriber::Slot>> subscribers_;
  std::size_t users_ = 0;
  std::chrono::steady_clock::time_point idle_since_;
  bool running_ = false;
  bool shut_down_ = false;
  std::shared_ptr<const std::string> latest_event_;
  std::optional<protocol::PartySnapshot> party_;  // while connected and known
  std::size_t connections_opened_ = 0;

  // Touched on the watch's executor only.
  // The timers go in `shut_down`, while the executor's context still exists.
  DaemonLinkPtr link_;  // while a connection is followed
  std::deque<Outgoing> outbox_;
  std::optional<asio::steady_timer> wake_writer_;  // the writer's sleep while the outbox is empty
  std::optional<asio::steady_timer> party_known_;  // cancelled when a party arrives
  bool offline_announced_ = false;
  QueueCredits credits_;
  std::optional<std::vector<protocol::PlaylistEntry>> sent_playlist_;  // not yet seen back
  std::chrono::steady_clock::time_point sent_playlist_at_;
  bool queue_editing_ = false;
  std::deque<QueueTurn*> queue_turns_;  // edits waiting for their turn, first come first
};

}  // namespace tovaro::server
