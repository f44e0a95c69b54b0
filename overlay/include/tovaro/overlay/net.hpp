#pragma once
// The daemon link: keeps one WebSocket session to the daemon open, sends the overlay's hello
// and every queued command, and turns the daemon's party messages into `NetEvent`s for the
// window thread. It reconnects every 2 seconds for ever.
//
// The link runs on its own thread with a single-threaded Asio runtime. It meets the window
// thread only through the two channels: `NetEvent`s out, `ClientMessage`s in. Commands queued
// while no session is open stay queued, in order, and are written right after the next hello.
// A queued command wakes the session at once; at the latest it is written within 100 ms.
//
// Log lines, target "tovaro_overlay::net":
//   INFO "overlay: connected to daemon"           addr=<daemon address>
//   WARN "overlay: daemon connection dropped"     e=<why the session ended>
//   WARN "overlay: unparseable server message"    e=<decode error>
//   WARN "overlay: daemon error"                  message=<the daemon's text>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "tovaro/overlay/channel.hpp"
#include "tovaro/protocol/messages.hpp"

namespace boost::asio {
class io_context;
}

namespace tovaro::overlay {

// A session opened and the hello was written.
struct Connected {};
// A session attempt ended, whether or not it had opened.
struct Disconnected {};
// The daemon's whole party, from a welcome or a party_state; handed over without a copy.
struct Snapshot {
  std::unique_ptr<protocol::PartySnapshot> party;
};

using NetEvent = std::variant<Connected, Disconnected, Snapshot>;

using EventSender = Sender<NetEvent>;
using EventReceiver = Receiver<NetEvent>;
using CommandSender = Sender<protocol::ClientMessage>;
using CommandReceiver = Receiver<protocol::ClientMessage>;

// The event channel and the command channel, made together at start-up.
struct Channels {
  EventSender event_sender;
  EventReceiver event_receiver;
  CommandSender command_sender;
  CommandReceiver command_receiver;
};
Channels make_channels();

namespace net {

inline constexpr std::string_view log_target = "tovaro_overlay::net";
inline constexpr std::chrono::seconds retry_pause{2};
// Longest a queued command waits while a session is open, should a wake-up be missed.
inline constexpr std::chrono::milliseconds poll_bound{100};
// Bound on name resolution, TCP connect and the WebSocket handshake of one attempt.
inline constexpr std::chrono::seconds connect_timeout{5};

// The link on a thread of its own with a single-threaded runtime, owned by `main`: it runs
// sessions until the object is destroyed, which stops the runtime and joins the thread.
class Thread {
 public:
  // Starts the thread; throws std::system_error when it cannot be created. A runtime that
  // cannot be built is logged and the link stays offline: the window goes on without it.
  Thread(std::string address, EventSender events, CommandReceiver commands);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

 private:
  std::unique_ptr<boost::asio::io_context> io_;
  std::thread thread_;
};

// The link's loop, started on a runtime the caller owns and runs (`Thread`, tests, benchmarks).
// It keeps going until `io` is stopped; destroying `io` ends it and drops the channel ends.
void spawn(boost::asio::io_context& io, std::string address, EventSender events,
           CommandReceiver commands);

// One session attempt against `address` ("host:port"). Runs until the session fails and
// returns why, as text; it never ends without a reason. `events` and `commands` must outlive
// the returned task.
boost::asio::awaitable<std::string> connection(std::string address, EventSender& events,
                                               CommandReceiver& commands);

}  // namespace net
}  // namespace tovaro::overlay
