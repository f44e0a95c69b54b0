#pragma once
// What a running tovaro-server is configured with. `main` uses the defaults; tests change
// the address, the port (0: any free port), the root folder and the limits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tovaro/protocol/party.hpp"

namespace tovaro::server {

// The bounds on every wait of the server on the daemon (a join's conversation, the party
// watch's connection), so that a daemon that accepts but never answers, or stops reading,
// cannot hold a phone for long: a join answers within about three of them (open, welcome,
// new player), and the watch tells the phones it is offline after at most two (open, welcome).
struct DaemonLimits {
  // Opening the connection: TCP connect and WebSocket handshake together.
  std::chrono::milliseconds open{2000};
  // Each message sent.
  std::chrono::milliseconds send{2000};
  // Each reply awaited: the "welcome", then (for a join) the "party_state" with the new player.
  std::chrono::milliseconds reply{2000};
};

// The one daemon connection that follows the party for every phone (`PartyWatch`), and the
// event streams that carry the party to the phones.
struct PartyWatchConfig {
  // Where the daemon listens; a loopback address. A join whose request names none goes here.
  std::string daemon_addr{protocol::default_daemon_address};
  // The connection closes this long after the last phone has gone.
  std::chrono::milliseconds linger{10'000};
  // While phones follow the party, a lost or refused connection is tried again after this.
  std::chrono::milliseconds retry{2'000};
  // A vote or leave waits at most this long for the connection and the party.
  std::chrono::milliseconds open_limit{2'000};
  // A comment goes to every phone's stream when nothing else did for this long. (A phone
  // whose stream takes no byte for `ServerConfig::body_timeout` is dropped.)
  std::chrono::milliseconds heartbeat{15'000};
  // Phones following the party at once; the next one is refused with 503.
  std::size_t max_subscribers = 256;
};

struct ServerConfig {
  std::string address = "0.0.0.0";
  std::uint16_t port = 7913;
  // The folder that holds "site" and "catalog/games".
  std::filesystem::path root = ".";
  // Worker threads; 0 means one per processor core the program may run on.
  std::size_t threads = 0;

  // A request's headers must arrive in full within this time of its first byte (for a new
  // connection: of the connection being accepted).
  std::chrono::milliseconds header_timeout{10'000};
  // A kept-alive connection with no request in progress is closed after this time.
  std::chrono::milliseconds idle_timeout{60'000};
  // A request or reply body that makes no progress for this long closes the connection.
  std::chrono::milliseconds body_timeout{30'000};
  // A request body must arrive whole within this time of its first byte, however it is paced.
  std::chrono::milliseconds body_deadline{30'000};
  // A reply must be written whole within this time (a reply streamed without a length, such
  // as a stream of events, has only the progress limit above).
  std::chrono::milliseconds reply_deadline{30'000};

  // Connections one peer address may hold at once; past it a new one is closed at once.
  std::size_t max_connections_per_peer = 64;
  // Open connections past which those idle between requests are closed, oldest first; 0:
  // the process's descriptor limit less a reserve for files and daemon connections.
  std::size_t max_connections = 0;

  // The profile store's bound: its profiles' JSON texts together (see `ServerState`); a save
  // that would pass it is refused with 507.
  std::size_t max_profile_bytes = 64u << 20;

  DaemonLimits daemon_limits;

  PartyWatchConfig party;

  std::filesystem::path site_dir() const { return root / "site"; }
  std::filesystem::path catalog_dir() const { return root / "catalog" / "games"; }
};

// Request headers larger than this are refused with 431.
inline constexpr std::size_t max_header_bytes = 16 * 1024;
// Request bodies larger than this are refused with 413 while they are read.
inline constexpr std::size_t max_body_bytes = 2'097'152;
// What each profile counts towards `ServerConfig::max_profile_bytes` beside its JSON text:
// about what the map's node, the shared pointer's block and the strings' headers cost.
inline constexpr std::size_t per_profile_charge = 256;
// Stopping on a signal: how long the requests under way may still take.
inline constexpr std::chrono::milliseconds stop_grace{2'000};
// When accepting fails for want of descriptors or memory and no idle connection can be closed
// to make room, the listener waits this long before it accepts again.
inline constexpr std::chrono::milliseconds accept_error_pause{1'000};

}  // namespace tovaro::server
