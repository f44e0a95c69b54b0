/*
 * Plays scripted WebSocket conversations on a loopback port and records what clients send. One
 * io_context, run by one thread, hosts an accept loop and a coroutine per connection. Incoming
 * text goes both to the mutex-guarded record that test threads wait on and to the connection's
 * inbox, from which play_script reads. Sessions, inboxes and `live` have no lock, so calls from
 * other threads that touch them are posted to the io_context. The destructor must join the thread
 * before Impl is freed, because the coroutines and handlers hold raw pointers to it.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <tovaro/json/json.hpp>
#include <tovaro/testing/fake_daemon.hpp>
#include <tovaro/ws_session/session.hpp>

namespace tovaro::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
// Gives a wait's error back as a value instead of throwing it. Cancelling script_signal is the
// normal way to wake a script, so a throw would end the script when a frame arrives.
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
// Counts text frames from the start of the connection, wherever the call stands in the chain; 0
// means nothing is read. A second call replaces the first.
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

// `party_json` is spliced in unparsed, so broken JSON goes into the message as it is. With `{}`
// and version 1 the text is {"type":"welcome","protocol_version":1,"party":{}}.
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
  // The nested object is written by a second writer into the same string, so it has to be closed
  // before the outer one. An "empty" or "ai" seat gets no player_id even when the FakeSeat holds
  // one.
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

// One accepted connection and its script's state. Touched only on the daemon's thread.
struct Connection {
  Connection(std::shared_ptr<ws_session::Session> s, std::size_t i, asio::any_io_executor executor)
      : session(std::move(s)), script_signal(executor), index(i) {}

  bool ended() const { return session->ended(); }

  std::shared_ptr<ws_session::Session> session;
  asio::steady_timer script_signal;  // cancelled when the inbox grows or the connection ends
  std::deque<std::string> inbox;
  std::size_t index;
  std::optional<std::size_t> frames_to_read;  // none: read until the connection ends
  std::size_t frames_read = 0;
};

// None for text that isn't JSON, isn't an object or has no string "type". None never equals a
// string, so await_type passes such frames over.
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
  std::promise<void> ran_out_promise;  // set when the thread's runtime ran out of work
  std::future<void> ran_out;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ReceivedFrame> frames;
  std::vector<std::string> paths;
  std::vector<ConnectionEnd> ends;

  // With scripts {A, B}, connection 0 gets A, and connections 1 and 5 both get B. The empty case
  // returns first because size() - 1 would wrap round to a huge number.
  Script script_for(std::size_t index) const {
    if (scripts.empty()) return Script{};
    return scripts[std::min(index, scripts.size() - 1)];
  }

  // `paths` and `ends` grow together, so the returned position is valid in both; it is the
  // connection's number from then on.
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
  void record_end(std::size_t connection, ConnectionEnd end) {
    std::lock_guard lock(mutex);
    ends[connection] = end;
    changed.notify_all();
  }

  // The predicate runs with `mutex` held, so it may read the record but mustn't call a method that
  // locks again. It is checked before the first wait, so a condition that already holds returns
  // true even with a zero timeout.
  template <class Predicate>
  bool wait_until(std::chrono::milliseconds timeout, Predicate predicate) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, predicate);
  }
};

namespace {

using Impl = FakeDaemon::Impl;

void queue(Connection& c, const Script::Step& step) {
  if (auto* send = std::get_if<Script::Send>(&step)) {
    if (send->binary)
      c.session->send_binary(send->data);
    else
      c.session->send(send->data);
  } else if (std::holds_alternative<Script::Close>(step)) {
    c.session->close();
  } else if (std::holds_alternative<Script::Drop>(step)) {
    c.session->drop();
  } else if (std::holds_alternative<Script::Reset>(step)) {
    c.session->drop(/*reset=*/true);
  }
}

// Waits until the inbox has a frame, the connection ended, or `deadline` passed.
awaitable<void> wait_for_inbox(std::shared_ptr<Connection> c,
                               asio::steady_timer::time_point deadline) {
  // A loop, because cancelling the timer wakes it early. No wake-up is lost between the test and
  // the wait: both run on the daemon's thread with no suspension between them, so a frame can't be
  // queued there.
  while (c->inbox.empty() && !c->ended() && asio::steady_timer::clock_type::now() < deadline) {
    c->script_signal.expires_at(deadline);
    co_await c->script_signal.async_wait(tuple_awaitable);
  }
}

awaitable<void> play_script(std::shared_ptr<Connection> c, Script script) {
  using clock = asio::steady_timer::clock_type;
  for (const Script::Step& step : script.steps()) {
    if (c->ended()) co_return;
    if (auto* delay = std::get_if<Script::Delay>(&step)) {
      // A timer of its own, since an incoming frame cancels script_signal and would cut the delay
      // short. If the connection ends meanwhile, the delay still runs out before the loop notices.
      asio::steady_timer timer(c->script_signal.get_executor(), delay->duration);
      co_await timer.async_wait(tuple_awaitable);
    } else if (auto* await = std::get_if<Script::AwaitType>(&step)) {
      auto deadline = clock::now() + await->timeout;
      bool found = false;
      while (!found) {
        // Drains the inbox before looking at the end or the deadline, so a matching frame already
        // there still counts. Frames are consumed: with "hello", "vote", "hello" waiting,
        // await_type("vote") removes the first two and leaves the last for the next step.
        while (!found && !c->inbox.empty()) {
          found = type_of(c->inbox.front()) == await->type;
          c->inbox.pop_front();
        }
        if (found) break;
        if (c->ended() || clock::now() >= deadline) co_return;
        co_await wait_for_inbox(c, deadline);
      }
    } else if (auto* respond = std::get_if<Script::Respond>(&step)) {
      for (;;) {
        // Frames already waiting are answered before the end is checked. The time_point::max()
        // deadline below leaves a new frame or the end of the connection to wake this step.
        while (!c->inbox.empty()) {
          std::string frame = std::move(c->inbox.front());
          c->inbox.pop_front();
          for (std::string& reply : respond->responder(frame)) c->session->send(std::move(reply));
        }
        if (c->ended()) co_return;
        co_await wait_for_inbox(c, clock::time_point::max());
      }
    } else {
      queue(*c, step);
    }
  }
}

awaitable<void> serve_connection(Impl* impl, tcp::socket socket) {
  auto executor = co_await asio::this_coro::executor;
  auto session = co_await ws_session::accept(std::move(socket), {.max_message_bytes = 16 << 20});
  if (!session) co_return;

  // From here to play_script's first wait nothing suspends. A test woken by wait_for_connections
  // can therefore call broadcast at once: the posted work runs after the connection is in `live`
  // and the script's opening sends are queued.
  std::size_t index = impl->record_connection(session->path());
  auto c = std::make_shared<Connection>(session, index, executor);
  Script script = impl->script_for(index);
  c->frames_to_read = script.frames_to_read();
  // A daemon that stops reading leaves the connection open and says nothing about it.
  if (c->frames_to_read == 0u) session->stop_reading();
  impl->live.push_back(c);

  ws_session::Events events;
  events.on_text = [impl, c](ws_session::Session& s, std::string text) {
    impl->record_frame(c->index, text);
    c->inbox.push_back(std::move(text));
    c->script_signal.cancel();
    // The count includes the current frame: with a limit of 2, the second frame is still recorded
    // and queued, then reading stops.
    if (c->frames_to_read && ++c->frames_read == *c->frames_to_read) s.stop_reading();
  };
  events.on_write = script.send_observer();
  events.on_end = [impl, c](ws_session::Session& s, const boost::system::error_code&) {
    // A client that leaves right after its close frame makes our close reply fail, so the
    // read ends with that failure rather than `closed`: the frame itself decides.
    ConnectionEnd end = s.closed_by_us()           ? ConnectionEnd::closed_by_us
                        : s.close_frame_received() ? ConnectionEnd::close_frame
                                                   : ConnectionEnd::dropped;
    impl->record_end(c->index, end);
    c->script_signal.cancel();
  };
  session->start(std::move(events));
  co_await play_script(c, std::move(script));
}

awaitable<void> accept_loop(Impl* impl) {
  for (;;) {
    auto [ec, socket] = co_await impl->acceptor.async_accept(tuple_awaitable);
    if (ec) {
      // The destructor closes the acceptor, which ends the loop; after another error it goes on
      // accepting.
      if (!impl->acceptor.is_open()) co_return;
      continue;
    }
    asio::co_spawn(impl->ioc, serve_connection(impl, std::move(socket)), report_failure);
  }
}

template <class Action>
void for_each_live(Impl* impl, Action action) {
  for (auto& weak : impl->live) {
    if (auto c = weak.lock(); c && !c->ended()) action(*c->session);
  }
}

}  // namespace

FakeDaemon::FakeDaemon(Script script) : FakeDaemon(std::vector<Script>{std::move(script)}) {}

FakeDaemon::FakeDaemon(std::vector<Script> scripts) : FakeDaemon(std::move(scripts), 0) {}

FakeDaemon::FakeDaemon(std::vector<Script> scripts, std::uint16_t port)
    : impl_(std::make_shared<Impl>()) {
  impl_->scripts = std::move(scripts);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  // Binding and listening happen on the caller's thread, so a port in use throws from the
  // constructor, and once it returns port() is known and clients can connect.
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  // Spawned before the thread starts, because run() returns at once when there is no work.
  asio::co_spawn(impl_->ioc, accept_loop(impl_.get()), report_failure);
  impl_->ran_out = impl_->ran_out_promise.get_future();
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->ioc.run();
    impl->ran_out_promise.set_value();
  });
}

FakeDaemon::~FakeDaemon() {
  asio::post(impl_->ioc, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    for_each_live(impl, [](ws_session::Session& s) { s.stop(); });
  });
  // The sessions and scripts then end by themselves and the runtime runs out of work. It must
  // get to run their last steps: a WebSocket operation left parked inside its stream would keep
  // the session that owns the stream alive for ever. A script still in a long delay is cut.
  if (impl_->ran_out.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    // A script in delay(500ms) finishes within the two seconds; one in delay(10s) may not, and
    // run() is then made to return with the script unfinished.
    impl_->ioc.stop();
  }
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
  // An unknown number reads as `open`, the same as a live connection; connection_count() tells the
  // two apart.
  return connection < impl_->ends.size() ? impl_->ends[connection] : ConnectionEnd::open;
}

// `count` is the total since the start over all connections, not the number of new frames: after 3
// frames, wait for 4 to see the next one.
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

// Returns without waiting for the sends. Posting also lets a responder call this on the daemon's
// thread: the handler runs later, so the replies the responder returns are queued ahead of the
// broadcast.
void FakeDaemon::broadcast(std::string text) {
  asio::post(impl_->ioc, [impl = impl_.get(), text = std::move(text)] {
    for_each_live(impl, [&](ws_session::Session& s) { s.send(text); });
  });
}

void FakeDaemon::drop_all() {
  asio::post(impl_->ioc, [impl = impl_.get()] {
    for_each_live(impl, [](ws_session::Session& s) { s.drop(); });
  });
}

}  // namespace tovaro::testing
