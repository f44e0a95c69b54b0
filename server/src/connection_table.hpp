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

    // What makes the connection end soon if the table picks it to make room, set once before
    // its first `idle`; called on any thread, at most once.
    void on_close(std::function<void()> close);
    // The connection waits for the next request.
    void idle();
    // The next request has begun. False when the table had already picked the connection to
    // close: it should end now.
    bool busy();

   private:
    friend class ConnectionTable;
    Ticket(std::shared_ptr<ConnectionTable> table, asio::ip::address peer);
    std::shared_ptr<ConnectionTable> table_;
    asio::ip::address peer_;
    // The connection's entry, in one of the table's lists for as long as the ticket lives:
    // made once, moved between the lists as the connection goes idle and busy again.
    std::list<Idle>::iterator entry_;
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
  enum class State {
    busy,    // serving a request
    queued,  // idle between requests, in `idle_`
    picked,  // asked to close; counted in `closing_` until its ticket ends
  };
  struct Idle {
    std::function<void()> close;
    State state = State::busy;
  };
  std::list<Idle>& list_of(State state);
  std::size_t close_oldest(std::size_t count);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::map<asio::ip::address, std::size_t> per_peer_;
  std::size_t open_ = 0;
  std::size_t closing_ = 0;
  bool stopping_ = false;
  std::list<Idle> idle_;    // oldest first
  std::list<Idle> busy_;    // in no order
  std::list<Idle> picked_;  // in no order
};

}  // namespace tovaro::server
