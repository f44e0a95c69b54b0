#pragma once
// A stand-in party daemon for tests: a real WebSocket server on 127.0.0.1 with a free port.
//
// It records every text frame it receives, in arrival order, and plays a `Script` to each
// connection it accepts. Scripts hold raw JSON texts, so tests say exactly what goes on the
// wire. A script can react to what the client sends (`await_type`, `respond`). When a script
// has run out, the connection stays open and silent, still recording, until the client leaves.
//
// The server runs on its own thread; every public member may be called from any thread.
// Every wait is bounded by the timeout it is given. The destructor drops every connection and
// joins the thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovaro::testing {

using namespace std::chrono_literals;

// Called on the daemon's thread with each text frame a connection receives; what it returns
// is sent back on that connection, in order.
using Responder = std::function<std::vector<std::string>(const std::string& frame)>;
// Called on the daemon's thread with each text frame just before it is written (the write
// hands it to the socket at once when the socket can take it).
using SendObserver = std::function<void(const std::string& frame)>;

class Script {
 public:
  struct Send {
    std::string data;
    bool binary = false;
  };
  struct Delay {
    std::chrono::milliseconds duration;
  };
  // Waits for the next received text frame whose "type" is `type`; frames of other types
  // are passed over. Gives up (and ends the script) when the connection ends or `timeout`
  // passes.
  struct AwaitType {
    std::string type;
    std::chrono::milliseconds timeout;
  };
  struct Close {};  // WebSocket close handshake, code 1000
  struct Drop {};   // TCP connection closed without a close frame
  struct Reset {};  // TCP connection reset: closed at once, the client's next read or write fails
  // From here on, every received text frame (including ones already waiting) goes to the
  // responder until the connection ends.
  struct Respond {
    Responder responder;
  };
  using Step = std::variant<Send, Delay, AwaitType, Close, Drop, Reset, Respond>;

  Script& send(std::string text);
  Script& send_binary(std::string bytes);
  Script& delay(std::chrono::milliseconds duration);
  Script& await_type(std::string type, std::chrono::milliseconds timeout = 10s);
  Script& close();
  Script& drop();
  Script& reset();
  Script& respond(Responder responder);
  // Not a step: watches every text frame the connection writes, whatever step queued it.
  Script& on_send(SendObserver observer);
  // Not a step: the connection reads its first `frames` frames, then nothing more (a daemon
  // that stops reading: what the client sends then piles up until the socket buffers are full).
  Script& stop_reading_after(std::size_t frames);

  // {"type":"welcome","protocol_version":1,"party":<party_json>}
  Script& welcome(std::string_view party_json);
  // {"type":"party_state","party":<party_json>}
  Script& party_state(std::string_view party_json);

  const std::vector<Step>& steps() const { return steps_; }
  const SendObserver& send_observer() const { return send_observer_; }
  std::optional<std::size_t> frames_to_read() const { return frames_to_read_; }

 private:
  std::vector<Step> steps_;
  SendObserver send_observer_;
  std::optional<std::size_t> frames_to_read_;
};

// Texts of the two daemon messages the clients act on.
std::string welcome_text(std::string_view party_json, std::uint32_t protocol_version = 1);
std::string party_state_text(std::string_view party_json);

// Small builders for party snapshots in the daemon's JSON form.
struct FakePlayer {
  std::string id;  // UUID text
  std::string name;
};
struct FakeSeat {
  int index = 0;
  std::string kind = "empty";  // "local", "remote", "ai" or "empty"
  std::string player_id;       // for "local" and "remote"
};
std::string player_json(const FakePlayer& player);
std::string seat_json(const FakeSeat& seat);
// A snapshot with the given players and seats, an empty playlist, no history and a closed vote.
std::string party_json(const std::vector<FakePlayer>& players,
                       const std::vector<FakeSeat>& seats = {});

// How a connection ended, as seen from the daemon.
enum class ConnectionEnd {
  open,          // still connected
  close_frame,   // the client sent a WebSocket close frame
  dropped,       // the TCP connection ended without a close frame
  closed_by_us,  // the script closed or dropped it, or the daemon stopped
};

struct ReceivedFrame {
  std::size_t connection = 0;  // 0 for the first connection accepted, then 1, 2, ...
  std::string text;
};

class FakeDaemon {
 public:
  // Plays the same script to every connection.
  explicit FakeDaemon(Script script);
  // Plays scripts[i] to the i-th connection; later connections get the last script.
  // An empty list means every connection stays silent.
  explicit FakeDaemon(std::vector<Script> scripts);
  // The same on `port` (0: a free one), e.g. to start a daemon again where a stopped one
  // listened.
  FakeDaemon(std::vector<Script> scripts, std::uint16_t port);
  ~FakeDaemon();

  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::uint16_t port() const;
  // "127.0.0.1:{port}", the form a daemon address takes.
  std::string address() const;

  // Every text frame received so far, in arrival order.
  std::vector<ReceivedFrame> received() const;
  // The texts alone, optionally of one connection.
  std::vector<std::string> frames() const;
  std::vector<std::string> frames(std::size_t connection) const;

  // Connections whose WebSocket handshake completed, and the request path of each.
  std::size_t connection_count() const;
  std::vector<std::string> handshake_paths() const;
  ConnectionEnd connection_end(std::size_t connection) const;

  // Each returns true once the condition holds, false when `timeout` passes first.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_end(std::size_t connection, std::chrono::milliseconds timeout) const;

  // Sends a text frame to every open connection, after whatever its script has queued.
  void broadcast(std::string text);
  // Drops every open connection without a close frame (a daemon that went away).
  void drop_all();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovaro::testing
