#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <tovaro/protocol/json.hpp>
#include <tovaro/testing/fake_daemon.hpp>

namespace tovaro::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

// ---- Script ----------------------------------------------------------------------------

Script& Script::send(std::string text) {
  steps_.emplace_back(Send{std::move(text), false});
  return *this;
}
Script& Script::send_binary(std::string bytes) {
  steps_.emplace_back(Send{std::move(bytes), true});
  return *this;
}
Script& Script::delay(std::chrono::milliseconds duration) {
  steps_.emplace_back(Delay{duration});
  return *this;
}
Script& Script::await_type(std::string type, std::chrono::milliseconds timeout) {
  steps_.emplace_back(AwaitType{std::move(type), timeout});
  return *this;
}
Script& Script::close() {
  steps_.emplace_back(Close{});
  return *this;
}
Script& Script::drop() {
  steps_.emplace_back(Drop{});
  return *this;
}
Script& Script::reset() {
  steps_.emplace_back(Reset{});
  return *this;
}
Script& Script::stop_reading_after(std::size_t frames) {
  frames_to_read_ = frames;
  return *this;
}
Script& Script::respond(Responder responder) {
  steps_.emplace_back(Respond{std::move(responder)});
  return *this;
}
Script& Script::on_send(SendObserver observer) {
  send_observer_ = std::move(observer);
  return *this;
}
Script& Script::welcome(std::string_view party_json) {
  return send(welcome_text(party_json));
}
Script& Script::party_state(std::string_view party_json) {
  return send(party_state_text(party_json));
}

std::string welcome_text(std::string_view party_json, std::uint32_t protocol_version) {
  return R"({"type":"welcome","protocol_version":)" + std::to_string(protocol_version) +
         R"(,"party":)" + std::string(party_json) + "}";
}

std::string party_state_text(std::string_view party_json) {
  return R"({"type":"party_state","party":)" + std::string(party_json) + "}";
}

void write_player(std::string& out, const FakePlayer& player) {
  json::ObjectWriter o(out);
  o.open().key("id").string(player.id);
  o.key("name").string(player.name);
  o.close();
}

void write_seat(std::string& out, const FakeSeat& seat) {
  json::ObjectWriter o(out);
  o.open().key("index").integer(seat.index);
  o.key("occupant");
  json::ObjectWriter occupant(out);
  occupant.open().key("kind").string(seat.kind);
  if (seat.kind == "local" || seat.kind == "remote")
    occupant.key("player_id").string(seat.player_id);
  occupant.close();
  o.close();
}

std::string player_json(const FakePlayer& player) {
  std::string out;
  write_player(out, player);
  return out;
}

std::string seat_json(const FakeSeat& seat) {
  std::string out;
  write_seat(out, seat);
  return out;
}

std::string party_json(const std::vector<FakePlayer>& players, const std::vector<FakeSeat>& seats) {
  std::string out;
  json::ObjectWriter o(out);
  o.open().list("players", players, [&](const FakePlayer& p) { write_player(out, p); });
  o.list("seats", seats, [&](const FakeSeat& s) { write_seat(out, s); });
  o.raw(R"(,"playlist":{"entries":[]},"history":[],"vote":{"positions":[]})");
  o.close();
  return out;
}

// ---- Server ----------------------------------------------------------------------------

namespace {

struct Outgoing {
  enum Kind { text, binary, close, drop, reset } kind;
  std::string data;
};

// One accepted connection. Touched only on the daemon's thread.
struct Connection {
  Connection(websocket::stream<beast::tcp_stream> stream, std::size_t i)
      : ws(std::move(stream)),
        script_signal(ws.get_executor()),
        writer_signal(ws.get_executor()),
        index(i) {}

  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer script_signal;  // cancelled when the inbox grows or the connection ends
  asio::steady_timer writer_signal;  // cancelled when the outbox grows or the connection ends
  std::deque<std::string> inbox;
  std::deque<Outgoing> outbox;
  std::size_t index;
  SendObserver send_observer;
  std::optional<std::size_t> frames_to_read;  // none: read until the connection ends
  bool ended = false;
  bool closing_by_us = false;
  bool close_frame_received = false;

  void queue(Outgoing out) {
    outbox.push_back(std::move(out));
    writer_signal.cancel();
  }
};

std::optional<std::string> type_of(const std::string& text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* type = value->find("type");
  if (!type || !type->is_string()) return std::nullopt;
  return type->as_string();
}

void report_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake daemon: task failed: %s\n", e.what());
  }
}

}  // namespace

struct FakeDaemon::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::vector<Script> scripts;
  std::vector<std::weak_ptr<Connection>> live;  // daemon thread only
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ReceivedFrame> frames;
  std::size_t binary_frames = 0;
  std::vector<std::string> paths;
  std::vector<ConnectionEnd> ends;

  Script script_for(std::size_t index) const {
    if (scripts.empty()) return Script{};
    return scripts[std::min(index, scripts.size() - 1)];
  }

  std::size_t record_connection(std::string path) {
    std::lock_guard lock(mutex);
    paths.push_back(std::move(path));
    ends.push_back(ConnectionEnd::open);
    changed.notify_all();
    return paths.size() - 1;
  }
  void record_frame(std::size_t connection, std::string text) {
    std::lock_guard lock(mutex);
    frames.push_back({connection, std::move(text)});
    changed.notify_all();
  }
  void record_binary() {
    std::lock_guard lock(mutex);
    ++binary_frames;
    changed.notify_all();
  }
  void record_end(std::size_t connection, ConnectionEnd end) {
    std::lock_guard lock(mutex);
    ends[connection] = end;
    changed.notify_all();
  }

  template <class Predicate>
  bool wait_until(std::chrono::milliseconds timeout, Predicate predicate) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, predicate);
  }
};

namespace {

using Impl = FakeDaemon::Impl;

awaitable<void> read_frames(Impl* impl, std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  for (std::size_t read = 0;; ++read) {
    // A daemon that stops reading leaves the connection open and says nothing about it.
    if (c->frames_to_read && read == *c->frames_to_read) co_return;
    auto [ec, size] = co_await c->ws.async_read(buffer, tuple_awaitable);
    if (ec) {
      // A client that leaves right after its close frame makes our close reply fail, so the
      // read ends with that failure rather than `closed`: the frame itself decides.
      ConnectionEnd end = c->closing_by_us          ? ConnectionEnd::closed_by_us
                          : c->close_frame_received ? ConnectionEnd::close_frame
                                                    : ConnectionEnd::dropped;
      impl->record_end(c->index, end);
      c->ended = true;
      c->script_signal.cancel();
      c->writer_signal.cancel();
      co_return;
    }
    if (c->ws.got_text()) {
      std::string text = beast::buffers_to_string(buffer.data());
      impl->record_frame(c->index, text);
      c->inbox.push_back(std::move(text));
      c->script_signal.cancel();
    } else {
      impl->record_binary();
    }
    buffer.consume(size);
  }
}

awaitable<void> write_frames(std::shared_ptr<Connection> c) {
  for (;;) {
    while (c->outbox.empty() && !c->ended) {
      c->writer_signal.expires_at(asio::steady_timer::time_point::max());
      co_await c->writer_signal.async_wait(tuple_awaitable);
    }
    if (c->ended) co_return;
    Outgoing out = std::move(c->outbox.front());
    c->outbox.pop_front();
    switch (out.kind) {
      case Outgoing::text:
      case Outgoing::binary: {
        c->ws.text(out.kind == Outgoing::text);
        if (out.kind == Outgoing::text && c->send_observer) c->send_observer(out.data);
        co_await c->ws.async_write(asio::buffer(out.data), tuple_awaitable);
        break;
      }
      case Outgoing::close:
        c->closing_by_us = true;
        co_await c->ws.async_close(websocket::close_code::normal, tuple_awaitable);
        co_return;
      case Outgoing::drop:
      case Outgoing::reset: {
        c->closing_by_us = true;
        auto& socket = beast::get_lowest_layer(c->ws).socket();
        boost::system::error_code ignored;
        // Lingering for no time makes the close a reset.
        if (out.kind == Outgoing::reset) socket.set_option(tcp::socket::linger(true, 0), ignored);
        beast::get_lowest_layer(c->ws).close();
        co_return;
      }
    }
  }
}

// Waits until the inbox has a frame, the connection ended, or `deadline` passed.
awaitable<void> wait_for_inbox(std::shared_ptr<Connection> c,
                               asio::steady_timer::time_point deadline) {
  while (c->inbox.empty() && !c->ended && asio::steady_timer::clock_type::now() < deadline) {
    c->script_signal.expires_at(deadline);
    co_await c->script_signal.async_wait(tuple_awaitable);
  }
}

awaitable<void> play_script(std::shared_ptr<Connection> c, Script script) {
  using clock = asio::steady_timer::clock_type;
  for (const Script::Step& step : script.steps()) {
    if (c->ended) co_return;
    if (auto* send = std::get_if<Script::Send>(&step)) {
      c->queue({send->binary ? Outgoing::binary : Outgoing::text, send->data});
    } else if (auto* delay = std::get_if<Script::Delay>(&step)) {
      asio::steady_timer timer(c->ws.get_executor(), delay->duration);
      co_await timer.async_wait(tuple_awaitable);
    } else if (auto* await = std::get_if<Script::AwaitType>(&step)) {
      auto deadline = clock::now() + await->timeout;
      bool found = false;
      while (!found) {
        while (!found && !c->inbox.empty()) {
          found = type_of(c->inbox.front()) == await->type;
          c->inbox.pop_front();
        }
        if (found) break;
        if (c->ended || clock::now() >= deadline) co_return;
        co_await wait_for_inbox(c, deadline);
      }
    } else if (std::holds_alternative<Script::Close>(step)) {
      c->queue({Outgoing::close, {}});
    } else if (std::holds_alternative<Script::Drop>(step)) {
      c->queue({Outgoing::drop, {}});
    } else if (std::holds_alternative<Script::Reset>(step)) {
      c->queue({Outgoing::reset, {}});
    } else if (auto* respond = std::get_if<Script::Respond>(&step)) {
      for (;;) {
        while (!c->inbox.empty()) {
          std::string frame = std::move(c->inbox.front());
          c->inbox.pop_front();
          for (std::string& reply : respond->responder(frame)) {
            c->queue({Outgoing::text, std::move(reply)});
          }
        }
        if (c->ended) co_return;
        co_await wait_for_inbox(c, clock::time_point::max());
      }
    }
  }
}

awaitable<void> serve_connection(Impl* impl, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  stream.expires_after(std::chrono::seconds(5));
  auto [read_ec, read_size] = co_await http::async_read(stream, buffer, request, tuple_awaitable);
  if (read_ec || !websocket::is_upgrade(request)) co_return;
  stream.expires_never();

  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  auto [accept_ec] = co_await ws.async_accept(request, tuple_awaitable);
  if (accept_ec) co_return;

  std::size_t index = impl->record_connection(std::string(request.target()));
  auto c = std::make_shared<Connection>(std::move(ws), index);
  Script script = impl->script_for(index);
  c->send_observer = script.send_observer();
  c->frames_to_read = script.frames_to_read();
  c->ws.control_callback([raw = c.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) raw->close_frame_received = true;
  });
  impl->live.push_back(c);
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, read_frames(impl, c), report_failure);
  asio::co_spawn(executor, write_frames(c), report_failure);
  co_await play_script(c, std::move(script));
}

awaitable<void> accept_loop(Impl* impl) {
  for (;;) {
    auto [ec, socket] = co_await impl->acceptor.async_accept(tuple_awaitable);
    if (ec) {
      if (!impl->acceptor.is_open()) co_return;
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(impl->ioc, serve_connection(impl, std::move(socket)), report_failure);
  }
}

template <class Action>
void for_each_live(Impl* impl, Action action) {
  for (auto& weak : impl->live) {
    if (auto c = weak.lock(); c && !c->ended) action(*c);
  }
}

}  // namespace

FakeDaemon::FakeDaemon(Script script) : FakeDaemon(std::vector<Script>{std::move(script)}) {}

FakeDaemon::FakeDaemon(std::vector<Script> scripts) : FakeDaemon(std::move(scripts), 0) {}

FakeDaemon::FakeDaemon(std::vector<Script> scripts, std::uint16_t port)
    : impl_(std::make_shared<Impl>()) {
  impl_->scripts = std::move(scripts);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  asio::co_spawn(impl_->ioc, accept_loop(impl_.get()), report_failure);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

FakeDaemon::~FakeDaemon() {
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  asio::post(impl_->ioc, [impl = impl_.get(), stopped] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    for_each_live(impl, [](Connection& c) {
      c.closing_by_us = true;
      beast::get_lowest_layer(c.ws).close();
    });
    stopped->set_value();
  });
  done.wait_for(std::chrono::seconds(2));
  impl_->ioc.stop();
  impl_->thread.join();
}

std::uint16_t FakeDaemon::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string FakeDaemon::address() const {
  return "127.0.0.1:" + std::to_string(port());
}

std::vector<ReceivedFrame> FakeDaemon::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames;
}

std::vector<std::string> FakeDaemon::frames() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& f : impl_->frames) out.push_back(f.text);
  return out;
}

std::vector<std::string> FakeDaemon::frames(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& f : impl_->frames) {
    if (f.connection == connection) out.push_back(f.text);
  }
  return out;
}

std::size_t FakeDaemon::binary_frame_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->binary_frames;
}

std::size_t FakeDaemon::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->paths.size();
}

std::vector<std::string> FakeDaemon::handshake_paths() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->paths;
}

ConnectionEnd FakeDaemon::connection_end(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  return connection < impl_->ends.size() ? impl_->ends[connection] : ConnectionEnd::open;
}

bool FakeDaemon::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait_until(timeout, [&] { return impl_->frames.size() >= count; });
}

bool FakeDaemon::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait_until(timeout, [&] { return impl_->paths.size() >= count; });
}

bool FakeDaemon::wait_for_end(std::size_t connection, std::chrono::milliseconds timeout) const {
  return impl_->wait_until(timeout, [&] {
    return connection < impl_->ends.size() && impl_->ends[connection] != ConnectionEnd::open;
  });
}

void FakeDaemon::broadcast(std::string text) {
  asio::post(impl_->ioc, [impl = impl_.get(), text = std::move(text)] {
    for_each_live(impl, [&](Connection& c) { c.queue({Outgoing::text, text}); });
  });
}

void FakeDaemon::drop_all() {
  asio::post(impl_->ioc, [impl = impl_.get()] {
    for_each_live(impl, [](Connection& c) { c.queue({Outgoing::drop, {}}); });
  });
}

}  // namespace tovaro::testing
