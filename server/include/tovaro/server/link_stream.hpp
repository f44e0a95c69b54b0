#pragma once
// The byte stream under a join's WebSocket connection to the daemon.
//
// Connecting and the handshake go through a beast::tcp_stream as usual. Once `serve_ahead()`
// is called, the connection's reads and writes complete ahead of the worker's queue: a read
// waits in an epoll set of its own (`LinkIo`, one per io_context) and a write is tried on the
// spot, and the worker runs `LinkIo::run_ready()` between any two handlers, which reads the
// connections that have bytes waiting and completes the writes that went out. So a join goes
// on as soon as its frame is written or the daemon's answer is there, instead of after every
// handler queued before (other joins' connects and handshakes, other requests): on a busy
// server that round is milliseconds, and the phone's reply would wait for it.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tovaro::server {

namespace asio = boost::asio;
class LinkStream;

using LinkCompletion = asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

// The daemon connections of one io_context: the reads that wait for bytes and the finished
// writes whose completion is due. When the io_context has nothing else to do, a wait on the
// epoll set wakes it, so all of it also works under a plain `run()`, just not ahead of the
// queue; the server's workers call `run_ready()` after every handler (`served_by_owner`).
class LinkIo : public asio::execution_context::service {
 public:
  using key_type = LinkIo;
  static inline asio::execution_context::id id;

  explicit LinkIo(asio::io_context& context);
  ~LinkIo() override;
  LinkIo(const LinkIo&) = delete;
  LinkIo& operator=(const LinkIo&) = delete;

  // The owner of the context calls `run_ready()` after every handler from now on.
  void served_by_owner() { served_by_owner_ = true; }

  // Completes the finished writes, then the reads of the connections that have bytes
  // waiting, each on the spot. Returns how many completed.
  std::size_t run_ready();

 private:
  friend class LinkStream;
  struct Due {
    LinkCompletion handler;
    boost::system::error_code ec;
    std::size_t size;
  };

  void shutdown() override;
  bool usable() const { return ready_.has_value(); }
  std::uint64_t add(LinkStream& stream);
  void remove(std::uint64_t key);
  // Watches `fd` for one readiness; false when the set refused it.
  bool arm(int fd, std::uint64_t key, bool first);
  void disarm(int fd);
  void complete_soon(LinkCompletion handler, boost::system::error_code ec, std::size_t size);
  void read_started();
  void read_ended();
  void wait_for_ready();

  std::optional<asio::posix::stream_descriptor> ready_;  // owns the epoll set
  std::unordered_map<std::uint64_t, LinkStream*> streams_;
  std::deque<Due> due_;
  std::uint64_t next_key_ = 1;
  std::size_t pending_reads_ = 0;
  bool waiting_ = false;
  bool served_by_owner_ = false;
  bool run_posted_ = false;
};

class LinkStream {
 public:
  using executor_type = asio::any_io_executor;

  // Served ahead of the queue only when `executor` is an io_context's.
  explicit LinkStream(const executor_type& executor);
  ~LinkStream();
  LinkStream(const LinkStream&) = delete;
  LinkStream& operator=(const LinkStream&) = delete;

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return inner_; }

  // From now on reads and writes complete ahead of the worker's queue. Call it once the
  // handshake is done: the tcp stream's time limit no longer applies to reads, and applies
  // to a write only when the socket cannot take it at once.
  void serve_ahead();
  // Closes the connection; a pending read completes with operation_aborted.
  void close();

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& target) {
          if (!io_) {
            inner_.async_read_some(target, std::move(handler));
            return;
          }
          std::vector<asio::mutable_buffer> parts(asio::buffer_sequence_begin(target),
                                                  asio::buffer_sequence_end(target));
          start_read(std::move(parts), LinkCompletion(std::move(handler)));
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& source) {
          if (io_ && inner_.socket().is_open()) {
            boost::system::error_code ec;
            std::size_t size = inner_.socket().write_some(source, ec);
            if (!would_block(ec)) {
              io_->complete_soon(LinkCompletion(std::move(handler)), ec, size);
              return;
            }
          }
          inner_.async_write_some(source, std::move(handler));  // the bounded, queued way
        },
        token, buffers);
  }

 private:
  friend class LinkIo;
  void close_reads();
  void start_read(std::vector<asio::mutable_buffer> buffers, LinkCompletion handler);
  // The socket has bytes (or an error) waiting: read them and complete the pending read.
  void on_ready();
  // Completes `handler` later, from the queue.
  void post_completion(LinkCompletion handler, boost::system::error_code ec, std::size_t size);
  static bool would_block(const boost::system::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
  }
  LinkCompletion take_pending();

  boost::beast::tcp_stream inner_;
  LinkIo* io_ = nullptr;  // set by serve_ahead()
  std::uint64_t key_ = 0;
  bool registered_ = false;
  std::vector<asio::mutable_buffer> buffers_;
  // Optional, not an empty handler: the handler's move assignment in this Boost version
  // wraps the moved-from handler in a new one.
  std::optional<LinkCompletion> pending_;
};

// Lets a WebSocket stream over a LinkStream end its connection: the tcp stream's own way.
template <class Handler>
void async_teardown(boost::beast::role_type role, LinkStream& stream, Handler&& handler) {
  using boost::beast::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace tovaro::server
