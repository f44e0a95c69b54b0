#pragma once
// The server's account of its open connections, so that no device can take every descriptor:
// how many connections each peer address holds (past a cap, a new one is refused at once), and
// which connections sit idle between two requests, oldest first (once the server nears its
// descriptor limit, those are closed to make room, the oldest first).

#include <cstddef>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/address.hpp>

namespace tovaro::server {

namespace asio = boost::asio;

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
  struct Idle;

 public:
  struct Limits {
    std::size_t per_peer;     // connections one peer address may hold
    std::size_t connections;  // connections past which idle ones are closed
  };
  explicit ConnectionTable(Limits limits);

  // One connection's place in the table, from its accept to its end.
  class Ticket {
   public:
    Ticket(Ticket&&) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

    // The connection waits for the next request: `close` (called on any thread, at most once)
    // must make it end soon if the table picks it to make room.
    void idle(std::function<void()> close);
    // The next request has begun. False when the table had already picked the connection to
    // close: it should end now.
    bool busy();

   private:
    friend class ConnectionTable;
    Ticket(std::shared_ptr<ConnectionTable> table, asio::ip::address peer);
    std::shared_ptr<ConnectionTable> table_;
    asio::ip::address peer_;
    std::shared_ptr<Idle> idle_;  // while waiting between requests
  };

  // A ticket for a new connection from `peer`, or nothing when that peer holds its share. The
  // table must be held by a shared pointer; each ticket holds it too.
  std::optional<Ticket> admit(const asio::ip::address& peer);

  // When the table holds as many connections as its limit, or more, asks the oldest idle
  // ones to close until it would be one below it; how many it asked.
  std::size_t make_room();
  // The same whatever the count: the accept has just failed for want of a descriptor.
  std::size_t make_room_now();

  // The server is stopping: every idle connection is asked to close now, and so is each one
  // that goes idle from now on.
  void stop();

  std::size_t open() const;

 private:
  struct Idle {
    std::function<void()> close;
    std::list<std::shared_ptr<Idle>>::iterator place;
    bool queued = false;
    bool picked = false;  // asked to close; counted in `closing_` until its ticket ends
  };
  std::size_t close_oldest(std::size_t count);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::map<asio::ip::address, std::size_t> per_peer_;
  std::size_t open_ = 0;
  std::size_t closing_ = 0;
  bool stopping_ = false;
  std::list<std::shared_ptr<Idle>> idle_;  // oldest first
};

}  // namespace tovaro::server
