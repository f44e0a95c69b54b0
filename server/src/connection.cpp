#include "connection.hpp"

#if defined(__linux__) && defined(TOVARO_LINUX_FAST_PATHS)
#include <sys/sendfile.h>
#include <sys/socket.h>
#endif

#include <array>
#include <cerrno>
#include <type_traits>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/url/parse.hpp>

#include "json_body.hpp"
#include "tovaro/logging/log.hpp"

namespace tovaro::server {
namespace {

namespace beast = boost::beast;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

// How long one wait of a transfer may last: `progress` from the wait's start, and never past
// the whole transfer's `deadline`.
struct Limits {
  std::chrono::milliseconds progress;
  Clock::time_point deadline = Clock::time_point::max();

  Clock::time_point next() const { return std::min(Clock::now() + progress, deadline); }
};

// Whether a write that did not wait (the connection's socket is in non-blocking mode) ended
// the reply's writing: with an error, or with the socket full, when the rest has to wait.
bool must_wait(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Writes the reply (only its header for HEAD) through Beast's serializer within `limits`, so
// that a client that stops reading, or reads a byte at a time, cannot hold the connection.
// What the socket takes at once is written without waiting, and so without arming the
// stream's timer: that is the common case, a reply that fits in the socket's send buffer.
template <class Body>
asio::awaitable<boost::system::error_code> write_serialized(beast::tcp_stream& stream,
                                                            http::response<Body>& response,
                                                            bool header_only, Limits limits) {
  http::response_serializer<Body> serializer(response);
  serializer.split(header_only);
  while (header_only ? !serializer.is_header_done() : !serializer.is_done()) {
    boost::system::error_code ec;
    http::write_some(stream.socket(), serializer, ec);
    if (!ec) continue;
    if (!must_wait(ec)) co_return ec;
    stream.expires_at(limits.next());
    auto [waited, n] = co_await http::async_write_some(stream, serializer, tuple_awaitable);
    if (waited) co_return waited;
  }
  co_return boost::system::error_code{};
}

// Writes a streamed reply: its header, then each piece its source gives, as a chunk when the
// header names no length. The wait for a piece has no limit here (the source bounds it); each
// write must make progress within `limits` like every other.
asio::awaitable<boost::system::error_code> write_streamed(beast::tcp_stream& stream,
                                                          StreamedResponse& response,
                                                          bool header_only, Limits limits) {
  http::response<http::empty_body>& head = response;
  auto ec = co_await write_serialized(stream, head, true, limits);
  if (ec || header_only) co_return ec;
  const bool chunked = response.chunked();
  while (true) {
    stream.expires_never();
    auto piece = co_await response.source->next();
    if (!piece) break;
    if (piece->empty()) continue;
    stream.expires_at(limits.next());
    if (chunked) {
      auto [written, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(*piece)),
                                                     tuple_awaitable);
      ec = written;
    } else {
      auto [written, n] = co_await asio::async_write(stream, asio::buffer(*piece), tuple_awaitable);
      ec = written;
    }
    if (ec) co_return ec;
  }
  if (!chunked) co_return ec;
  stream.expires_at(limits.next());
  auto [written, n] = co_await asio::async_write(stream, http::make_chunk_last(), tuple_awaitable);
  co_return written;
}

#if defined(__linux__) && defined(TOVARO_LINUX_FAST_PATHS)
// Waits until the socket can take more bytes, within `limits`.
asio::awaitable<boost::system::error_code> wait_writable(beast::tcp_stream& stream, Limits limits) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(stream.get_executor());
  timer.expires_at(limits.next());
  // Named operations: GCC 12 mishandles temporaries inside a co_await expression.
  auto writable = stream.socket().async_wait(asio::socket_base::wait_write, tuple_awaitable);
  auto expired = timer.async_wait(tuple_awaitable);
  auto either = std::move(writable) || std::move(expired);
  auto outcome = co_await std::move(either);
  if (outcome.index() == 1) co_return beast::error::timeout;
  co_return std::get<0>(std::get<0>(outcome));
}

// Sends `header`, then the first `size` bytes of `file` with sendfile, so that they go from
// the page cache to the socket without being copied through the program. The header goes
// with MSG_MORE so that it leaves in the same packet as the first bytes of the body. Each
// wait for the socket is bounded by `limits`, like every other write.
asio::awaitable<boost::system::error_code> send_from_file(beast::tcp_stream& stream,
                                                          std::string header, int file,
                                                          std::uint64_t size, Limits limits) {
  auto& socket = stream.socket();
  boost::system::error_code ec;
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
  if (ec) co_return ec;
  const int out = socket.native_handle();
  std::size_t header_sent = 0;
  off_t offset = 0;
  while (header_sent < header.size() || static_cast<std::uint64_t>(offset) < size) {
    ssize_t n = 0;
    if (header_sent < header.size()) {
      n = ::send(out, header.data() + header_sent, header.size() - header_sent,
                 MSG_NOSIGNAL | (size > 0 ? MSG_MORE : 0));
      if (n > 0) header_sent += static_cast<std::size_t>(n);
    } else {
      n = ::sendfile(out, file, &offset, static_cast<std::size_t>(size - offset));
    }
    if (n > 0) continue;
    // Nothing taken without an error: the file ended before its announced length (or the
    // connection is gone), and the reply cannot be completed.
    if (n == 0) co_return asio::error::eof;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      co_return boost::system::error_code(errno, boost::system::system_category());
    }
    auto waited = co_await wait_writable(stream, limits);
    if (waited) co_return waited;
  }
  co_return boost::system::error_code{};
}

#endif

// Writes a prepared reply's buffers, a gather write at a time: first what the socket takes at
// once, then the rest, each wait within `limits`.
asio::awaitable<boost::system::error_code> write_prepared(beast::tcp_stream& stream,
                                                          PreparedReply::Buffers buffers,
                                                          Limits limits) {
  beast::buffers_suffix<PreparedReply::Buffers> rest(buffers);
  boost::system::error_code now;
  rest.consume(stream.socket().write_some(rest, now));
  if (now && !must_wait(now)) co_return now;
  while (beast::buffer_bytes(rest) > 0) {
    stream.expires_at(limits.next());
    auto [ec, n] = co_await stream.async_write_some(rest, tuple_awaitable);
    if (ec) co_return ec;
    rest.consume(n);
  }
  co_return boost::system::error_code{};
}

asio::awaitable<boost::system::error_code> write_response(beast::tcp_stream& stream,
                                                          Exchange& exchange, Limits limits) {
  Response& response = exchange.response;
  const bool header_only = exchange.header_only;
  if (auto* prepared = std::get_if<PreparedResponse>(&response)) {
    return write_prepared(stream, prepared->reply->buffers(exchange.keep_open, header_only),
                          limits);
  }
  // Not a coroutine itself: it hands back the writer for the reply's body, so a reply costs
  // one coroutine frame fewer. On Linux a file goes by sendfile (bench/static measures it well
  // ahead of reading it through the program); elsewhere, and for everything else, through
  // Beast's serializer.
#if defined(__linux__) && defined(TOVARO_LINUX_FAST_PATHS)
  if (auto* reply = std::get_if<FileResponse>(&response)) {
    return send_from_file(stream, header_text(reply->base()), reply->body().file().native_handle(),
                          header_only ? 0 : reply->body().size(), limits);
  }
#endif
  if (auto* reply = std::get_if<StreamedResponse>(&response)) {
    // A body of unknown length (a stream of events) may last as long as the client takes it;
    // one whose length is known must be written within the reply's deadline, like any other.
    if (reply->chunked()) limits.deadline = Clock::time_point::max();
    return write_streamed(stream, *reply, header_only, limits);
  }
  return std::visit(
      [&](auto& message) -> asio::awaitable<boost::system::error_code> {
        if constexpr (std::is_same_v<std::decay_t<decltype(message)>, PreparedResponse>) {
          std::unreachable();
        } else {
          return write_serialized(stream, message, header_only, limits);
        }
      },
      response);
}

// Before closing a connection that may still be sending (a refused body), read and drop what
// arrives for a short while, so the client gets to read the reply instead of a reset.
asio::awaitable<void> close_gracefully(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16 * 1024> sink;
  while (true) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), tuple_awaitable);
    if (ec) break;
  }
  stream.close();
}

bool has_body(const Parser& parser) {
  // A parser stopped by the body limit has not finished the header, and has a body.
  if (!parser.is_header_done()) return true;
  return parser.chunked() || parser.content_length().value_or(0) > 0;
}

bool expects_continue(const Request& request) {
  auto it = request.find(http::field::expect);
  return it != request.end() && boost::algorithm::iequals(it->value(), "100-continue");
}

// The client is gone, or too slow: the connection just ends, with no reply.
bool client_gone(const boost::system::error_code& ec) {
  return ec == beast::error::timeout || ec == http::error::end_of_stream ||
         ec == http::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::operation_aborted;
}

// Waits, within the idle timeout, for the first bytes of the next request on a kept-open
// connection.
asio::awaitable<boost::system::error_code> wait_for_request(beast::tcp_stream& stream,
                                                            beast::flat_buffer& buffer,
                                                            std::chrono::milliseconds timeout) {
  stream.expires_after(timeout);
  auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), tuple_awaitable);
  if (!ec) buffer.commit(n);
  co_return ec;
}

// Parses what the buffer holds into the parser: the header alone, or the body too when
// `eager`. `need_more` when the bytes run out first.
boost::system::error_code parse_buffered(beast::flat_buffer& buffer, Parser& parser, bool eager) {
  boost::system::error_code ec = http::error::need_more;
  if (buffer.size() == 0) return ec;
  parser.eager(eager);
  buffer.consume(parser.put(buffer.data(), ec));
  return ec;
}

// Step 1: reads a request's header, within the header timeout of its first byte (of the
// connection being accepted, for the first request). A header the buffer holds already (on
// a kept-alive connection, the wait for the request has read it) is parsed at once.
asio::awaitable<boost::system::error_code> read_request(beast::tcp_stream& stream,
                                                        beast::flat_buffer& buffer, Parser& parser,
                                                        const ServerConfig& config, bool first) {
  if (auto parsed = parse_buffered(buffer, parser, false); parsed != http::error::need_more) {
    co_return parsed;
  }
  if (!first) stream.expires_after(config.header_timeout);
  auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
  co_return ec;
}

// What the connection table calls to close a connection idle between requests: the socket
// is closed on the connection's own thread, if the connection is still there.
std::function<void()> closer(const std::shared_ptr<beast::tcp_stream>& stream) {
  return [executor = stream->get_executor(), weak = std::weak_ptr(stream)] {
    asio::post(executor, [weak] {
      if (auto stream = weak.lock()) {
        boost::system::error_code ignored;
        stream->socket().close(ignored);
      }
    });
  };
}

// Reads the body into the parser (after "100 Continue" when the client waits for it). Each
// read must bring a byte within the body timeout, and the whole body must be in within the
// body deadline of its first byte, however it is paced; the parser's limit stops a body that
// is too large.
asio::awaitable<boost::system::error_code> read_body(beast::tcp_stream& stream,
                                                     beast::flat_buffer& buffer, Parser& parser,
                                                     const ServerConfig& config) {
  Limits limits{config.body_timeout};
  if (expects_continue(parser.get()) && !parser.is_done()) {
    http::response<http::empty_body> go_on{http::status::continue_, 11};
    stream.expires_at(limits.next());
    auto [ec, n] = co_await http::async_write(stream, go_on, tuple_awaitable);
    if (ec) co_return ec;
  }
  // Bytes already read with the header are the body's first, and are parsed at once.
  if (buffer.size() > 0) limits.deadline = Clock::now() + config.body_deadline;
  if (!parser.is_done()) {
    auto parsed = parse_buffered(buffer, parser, true);
    if (parsed && parsed != http::error::need_more) co_return parsed;
  }
  while (!parser.is_done()) {
    stream.expires_at(limits.next());
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, tuple_awaitable);
    if (ec) co_return ec;
    if (limits.deadline == Clock::time_point::max()) {
      limits.deadline = Clock::now() + config.body_deadline;
    }
  }
  co_return boost::system::error_code{};
}

// RFC 9112: a request's body length is known only from a lone "chunked" transfer coding (or
// a Content-Length). Any other coding, or "chunked" not alone, leaves it unknown, and the
// bytes after the header could be taken for a request of their own.
bool unframeable(const Request& request) {
  auto fields = request.equal_range(http::field::transfer_encoding);
  if (fields.first == fields.second) return false;
  std::size_t codings = 0;
  bool chunked = false;
  for (auto field = fields.first; field != fields.second; ++field) {
    http::opt_token_list list{field->value()};
    if (!http::validate_list(list)) return true;
    for (auto coding : list) {
      if (coding.empty()) continue;
      ++codings;
      chunked = boost::algorithm::iequals(coding, "chunked");
    }
  }
  return codings != 1 || !chunked;
}

// An absolute-form target ("http://host:port/path?q", which HTTP/1.1 servers must accept)
// is served as its path and query.
void to_origin_form(Request& request) {
  const std::string_view target = request.target();
  if (target.empty() || target.front() == '/') return;
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url) return;
  const auto scheme = url->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return;
  std::string origin(url->encoded_path());
  if (origin.empty()) origin = "/";
  if (url->has_query()) origin += "?" + std::string(url->encoded_query());
  request.target(origin);
}

// What of a request's message the next request on the connection may use: the storage of a
// body up to `kept_body_bytes` (a larger one is let go, so that an idle connection holds
// little), and nothing of its header.
constexpr std::size_t kept_body_bytes = 64 * 1024;
Request reusable(Request used) {
  Request next;
  if (used.body().capacity() <= kept_body_bytes) {
    next.body() = std::move(used.body());
    next.body().clear();
  }
  return next;
}

}  // namespace

void limit(Parser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(max_header_bytes));
  parser.body_limit(max_body_bytes);
}

std::optional<Exchange> start_exchange(boost::system::error_code read_error, Parser& parser,
                                       const Router& router) {
  // A Content-Length over the limit stops the parser right after the header fields; the
  // request is still routed, so that a wrong Content-Type is reported before the size.
  const bool oversized = read_error == http::error::body_limit;
  if (oversized) read_error = {};
  Exchange exchange;
  if (read_error == http::error::header_limit) {
    exchange.response = text_reply(http::status::request_header_fields_too_large,
                                   "Request header fields too large");
    exchange.keep_open = false;
    return exchange;
  }
  if (client_gone(read_error)) return std::nullopt;
  if (read_error) {
    exchange.response =
        text_reply(http::status::bad_request, "Bad request: " + read_error.message());
    exchange.keep_open = false;
    return exchange;
  }

  auto& request = parser.get();
  if (unframeable(request)) {
    exchange.response = text_reply(http::status::bad_request,
                                   "Bad request: unsupported Transfer-Encoding (only a lone "
                                   "`chunked` is accepted)");
    exchange.keep_open = false;
    return exchange;
  }
  to_origin_form(request);
  exchange.header_only = request.method() == http::verb::head;
  exchange.keep_open = request.keep_alive() && !oversized;
  // An unread body would be taken as the next request.
  if (has_body(parser)) exchange.keep_open = false;
  auto plan = router.plan(request);
  if (auto* reply = std::get_if<StringResponse>(&plan)) {
    exchange.response = std::move(*reply);
    return exchange;
  }
  if (auto* reply = std::get_if<PreparedResponse>(&plan)) {
    exchange.response = std::move(*reply);
    return exchange;
  }
  auto& call = std::get<Call>(plan);
  if (call.body == RouteBody::json) {
    if (auto refusal = refuse_content_type(request)) {
      exchange.response = std::move(*refusal);
      return exchange;
    }
    if (oversized) {
      exchange.response = body_too_large();
      return exchange;
    }
    // The body will be read whole, so the connection stays open as the client asked.
    exchange.keep_open = request.keep_alive();
    exchange.read_body = true;
  }
  exchange.call = std::move(call);
  return exchange;
}

bool end_body(Exchange& exchange, boost::system::error_code read_error) {
  if (!read_error) return true;
  if (client_gone(read_error)) return false;
  exchange.response = read_error == http::error::body_limit ? body_too_large()
                                                            : body_unreadable(read_error.message());
  exchange.call.reset();
  exchange.keep_open = false;
  return true;
}

asio::awaitable<void> call_handler(Exchange& exchange, const Request& request,
                                   const ServerSetup& setup, asio::any_io_executor executor,
                                   Ends ends) {
  auto call = std::move(*exchange.call);
  exchange.call.reset();
  if (log::enabled(log::Level::debug, http_log_target)) {
    log::debug(http_log_target, "request",
               {{"method", std::string(request.method_string())},
                {"target", log::clip(request.target())}});
  }
  try {
    // A named context: GCC 12 destroys a temporary argument of co_await twice.
    RequestContext context{request,      std::move(call.params), setup.router.state(),
                           setup.config, std::move(executor),    setup.router.party(),
                           ends.peer,    ends.local_port};
    exchange.response = co_await call.handler(std::move(context));
    co_return;
  } catch (const std::exception& error) {
    log::error(http_log_target, "handler failed", {{"error", error.what()}});
  }
  exchange.response = empty_reply(http::status::internal_server_error);
}

void finish_reply(Exchange& exchange) {
  Router::add_cors_headers(exchange.response);
  std::visit(
      [&](auto& message) {
        // A prepared reply is HTTP/1.1 already; its connection field is chosen as it is sent.
        if constexpr (!std::is_same_v<std::decay_t<decltype(message)>, PreparedResponse>) {
          message.version(11);
          message.keep_alive(exchange.keep_open);
        }
      },
      exchange.response);
}

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<const ServerSetup> setup,
                                       std::optional<ConnectionTable::Ticket> ticket) {
  const auto& config = setup->config;
  auto executor = socket.get_executor();
  Ends ends;
  boost::system::error_code ignored;
  ends.peer = socket.remote_endpoint(ignored);
  ends.local_port = socket.local_endpoint(ignored).port();
  // Shared with the table's closer, which may outlive the connection.
  auto shared_stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  beast::tcp_stream& stream = *shared_stream;
  // Writes that cannot go at once report it instead of blocking; they are then awaited,
  // within the connection's limits.
  stream.socket().non_blocking(true, ignored);
  beast::flat_buffer buffer;
  std::optional<Parser> parser_slot;
  Request kept;
  if (ticket) ticket->on_close(closer(shared_stream));
  stream.expires_after(config.header_timeout);
  for (bool first = true;; first = false) {
    if (!first && buffer.size() == 0) {
      // Idle between requests: the connection the table closes first when it needs room.
      if (ticket) ticket->idle();
      auto waited = co_await wait_for_request(stream, buffer, config.idle_timeout);
      if ((ticket && !ticket->busy()) || waited) co_return;
    }
    // The last request's message is handed to the new parser so that its body's storage
    // serves again.
    Parser& parser = parser_slot.emplace(std::move(kept));
    limit(parser);
    auto read_error = co_await read_request(stream, buffer, parser, config, first);
    auto exchange = start_exchange(read_error, parser, setup->router);
    if (!exchange) co_return;

    if (exchange->read_body) {
      auto body_error = co_await read_body(stream, buffer, parser, config);
      if (!end_body(*exchange, body_error)) co_return;
    }
    if (exchange->call) co_await call_handler(*exchange, parser.get(), *setup, executor, ends);

    finish_reply(*exchange);
    // A reply of known size must be written whole within the reply deadline.
    const Limits reply_limits{config.body_timeout, Clock::now() + config.reply_deadline};
    if (co_await write_response(stream, *exchange, reply_limits)) {
      co_return;
    }
    if (!exchange->keep_open) {
      co_await close_gracefully(stream);
      co_return;
    }
    kept = reusable(parser.release());
  }
}

}  // namespace tovaro::server
