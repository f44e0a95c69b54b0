/*
 * Runs a WebSocket party host as coroutines on one io_context, around a Party that holds the
 * rules. Frames travel from the accept loop through a session's events to the party, and the
 * resulting Effects go to publish, which sends replies and snapshots and spawns the timed game and
 * vote steps; those steps feed their own Effects back into publish. The coroutines and handlers
 * share one State through shared_ptr, so it outlives the DevDaemon that created it. State has no
 * lock, so code on other threads must post to the io_context, as stop does.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/uuid/random_generator.hpp>
#include <tovaro/dev_daemon/daemon.hpp>
#include <tovaro/dev_daemon/party.hpp>
#include <tovaro/logging/log.hpp>
#include <tovaro/ws_session/session.hpp>
#include <vector>

namespace tovaro::dev_daemon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
// Makes an awaited operation return its error code as a value instead of throwing, so a cancelled
// timer or a failed accept resumes the coroutine normally and the code after it decides what to
// do.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "tovaro_dev_daemon";
// 1,048,576 bytes, handed to each session as its message limit.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// The protocol version the welcome carries.
constexpr std::uint32_t protocol_version = 1;

struct DevDaemon::State {
  State(asio::io_context& io, Timing t)
      : ioc(io),
        acceptor(io),
        timing(t),
        party(demo_library(), demo_settings(),
              [generator = std::make_shared<boost::uuids::random_generator>()] {
                // std::function needs a copyable callable and the generator is not copyable, so
                // the lambda holds it by shared_ptr; copies then draw from the same generator.
                return (*generator)();
              }) {}

  // Held by reference: the io_context must outlive this State.
  asio::io_context& ioc;
  tcp::acceptor acceptor;
  Timing timing;
  Party party;
  std::vector<std::shared_ptr<ws_session::Session>> connections;
  // Weak, because the coroutine waiting on a timer owns it; the list only lets stop reach timers
  // still in use.
  std::vector<std::weak_ptr<asio::steady_timer>> timers;
  std::uint64_t next_connection_id = 1;
  bool stopped = false;
};

namespace {

using State = DevDaemon::State;

// Completion handler given to every co_spawn here, so an exception that ends a coroutine is passed
// to it.
constexpr log::LogFailure log_failure{kTarget, "task failed"};

std::string error_message(std::string message) {
  return protocol::to_json(protocol::server::Error{std::move(message)});
}

// The ends of a connection that the peer chose: a close handshake, or the socket closed or
// reset without one (a phone's join closes right after it is done).
bool is_ordinary_close(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == asio::error::connection_reset;
}

void broadcast(State& state, const std::string& text) {
  for (auto& session : state.connections) session->send(text);
}

// Declared ahead because publish spawns these two coroutines and both call publish.
awaitable<void> run_session(std::shared_ptr<State> state, protocol::SessionId session);
awaitable<void> run_outcome(std::shared_ptr<State> state, protocol::SessionId session);

// Sends out what a step did: an error to the sender, the new party to everyone, and the
// timed steps that follow.
void publish(const std::shared_ptr<State>& state, ws_session::Session* sender,
             const Effects& effects) {
  if (effects.error) {
    log::warn(kTarget, "refused", {{"reason", *effects.error}});
    // Timed steps pass a null sender, so an error from one of them is only logged.
    if (sender) sender->send(error_message(*effects.error));
  }
  if (effects.changed) {
    log::info(kTarget, effects.summary);
    broadcast(*state, protocol::to_json(protocol::server::PartyState{state->party.snapshot()}));
  }
  if (effects.started)
    asio::co_spawn(state->ioc, run_session(state, *effects.started), log_failure);
  if (effects.decided) {
    const auto& vote = state->party.snapshot().vote;
    log::info(kTarget, "vote decided",
              {{"outcome", std::string(protocol::wire_name(*vote.decided))}});
    // The outcome is tied to the session that was voted on, by id, so it can be told apart from
    // one started during the delay.
    asio::co_spawn(state->ioc, run_outcome(state, state->party.snapshot().active_session->id),
                   log_failure);
  }
}

// A timer that `DevDaemon::stop` cancels.
std::shared_ptr<asio::steady_timer> stoppable_timer(State& state,
                                                    std::chrono::milliseconds duration) {
  auto timer = std::make_shared<asio::steady_timer>(state.ioc, duration);
  // Drops entries whose coroutine has ended, so the list does not grow with every game played.
  std::erase_if(state.timers, [](const auto& weak) { return weak.expired(); });
  state.timers.push_back(timer);
  return timer;
}

bool is_active(const State& state, const protocol::SessionId& session) {
  const auto& active = state.party.snapshot().active_session;
  return active && active->id == session;
}

awaitable<void> run_session(std::shared_ptr<State> state, protocol::SessionId session) {
  constexpr int progress_steps = 10;
  // With the default 2000 ms start delay each wait is 200 ms, and the reported progress runs 10,
  // 20, up to 100.
  auto timer = stoppable_timer(*state, state->timing.start_delay / progress_steps);
  for (int step = 1; step <= progress_steps; ++step) {
    co_await timer->async_wait(tuple_awaitable);
    // A session that another one replaced has nothing more to do.
    if (state->stopped || !is_active(*state, session)) co_return;
    const auto percent = static_cast<std::uint8_t>(step * 100 / progress_steps);
    publish(state, nullptr, state->party.report_progress(session, percent));
    timer->expires_after(state->timing.start_delay / progress_steps);
  }
  publish(state, nullptr, state->party.mark_running(session));
  // Replaces the expiry set at the end of the last loop pass, which nothing waited on.
  timer->expires_after(state->timing.game_length);
  co_await timer->async_wait(tuple_awaitable);
  if (state->stopped) co_return;
  // Needs no is_active check: mark_finished does nothing once another session took over.
  publish(state, nullptr, state->party.mark_finished(session));
}

awaitable<void> run_outcome(std::shared_ptr<State> state, protocol::SessionId session) {
  auto timer = stoppable_timer(*state, state->timing.outcome_delay);
  co_await timer->async_wait(tuple_awaitable);
  if (state->stopped) co_return;
  publish(state, nullptr, state->party.apply_outcome(session));
}

// `id` is the number the log calls the connection by.
void handle_frame(const std::shared_ptr<State>& state, ws_session::Session& session,
                  std::uint64_t id, const std::string& text) {
  auto message = protocol::decode_client_message(text);
  if (!message) {
    std::string reason = message.error().message;
    // For an unread type the error's message holds just the type's name, so it is wrapped into a
    // full sentence here.
    if (message.error().unread_type)
      reason = "the dev daemon does not handle messages of type `" + reason + "`";
    log::warn(kTarget, "unreadable message", {{"connection", id}, {"reason", reason}});
    session.send(error_message(std::move(reason)));
    return;
  }
  // Hello is answered here and never reaches the party: it changes nothing, and only this
  // connection needs the snapshot.
  if (std::holds_alternative<protocol::client::Hello>(*message)) {
    log::info(kTarget, "hello", {{"connection", id}});
    session.send(
        protocol::to_json(protocol::server::Welcome{protocol_version, state->party.snapshot()}));
    return;
  }
  log::info(kTarget, "received",
            {{"connection", id}, {"type", std::string(protocol::message_type(*message))}});
  publish(state, &session, state->party.apply(*message));
}

awaitable<void> serve(std::shared_ptr<State> state, tcp::socket socket) {
  auto session =
      co_await ws_session::accept(std::move(socket), {.max_message_bytes = kMaxMessageBytes});
  // The daemon may have stopped during the handshake. stop only reaches sessions already listed,
  // so this one must not be added afterwards.
  if (!session || state->stopped) co_return;
  const std::uint64_t id = state->next_connection_id++;
  // Listed before start, so that on_end finds the entry to erase.
  state->connections.push_back(session);
  log::info(kTarget, "connection opened", {{"connection", id}});

  ws_session::Events events;
  // The handlers capture the state but not the session, which comes in as an argument; capturing
  // its shared_ptr would make the session keep itself alive.
  events.on_text = [state, id](ws_session::Session& s, std::string text) {
    handle_frame(state, s, id, text);
  };
  events.on_end = [state, id](ws_session::Session& s, const beast::error_code& ec) {
    // A client may leave without the close handshake: that is an ordinary end too.
    const log::Level level = is_ordinary_close(ec) ? log::Level::debug : log::Level::info;
    log::write(level, kTarget, "connection closed", {{"connection", id}, {"reason", ec.message()}});
    std::erase_if(state->connections, [&](const auto& open) { return open.get() == &s; });
  };
  session->start(std::move(events));
}

awaitable<void> accept_loop(std::shared_ptr<State> state) {
  while (!state->stopped) {
    auto [ec, socket] = co_await state->acceptor.async_accept(tuple_awaitable);
    if (ec) {
      // A closed acceptor means stop ran, so the loop ends; after any other error it keeps
      // accepting.
      if (!state->acceptor.is_open()) co_return;
      log::warn(kTarget, "accept failed", {{"reason", ec.message()}});
      continue;
    }
    asio::co_spawn(state->ioc, serve(state, std::move(socket)), log_failure);
  }
}

}  // namespace

std::expected<std::unique_ptr<DevDaemon>, std::string> DevDaemon::start(
    asio::io_context& ioc, const tcp::endpoint& endpoint, Timing timing) {
  auto state = std::make_shared<State>(ioc, timing);
  boost::system::error_code ec;
  state->acceptor.open(endpoint.protocol(), ec);
  // Each step runs only while ec is clear, so the first failure is the one returned. Reusing the
  // address lets a restarted daemon bind its old port while former connections linger in
  // TIME_WAIT.
  if (!ec) state->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  // Read back from the socket, since a requested port 0 is replaced by the one the system picked.
  auto port = state->acceptor.local_endpoint().port();
  asio::co_spawn(ioc, accept_loop(state), log_failure);
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<DevDaemon>(new DevDaemon(std::move(state), port));
}

DevDaemon::DevDaemon(std::shared_ptr<State> state, std::uint16_t port)
    : state_(std::move(state)), port_(port) {}

DevDaemon::~DevDaemon() {
  stop();
}

void DevDaemon::stop() {
  // The handler holds its own reference to the state, so it can run after the DevDaemon is gone. A
  // second call, such as the destructor's after an explicit stop, returns at the flag.
  asio::post(state_->ioc, [state = state_] {
    if (state->stopped) return;
    // Set before the timers are cancelled, so each coroutine that wakes sees it and returns
    // without touching the party.
    state->stopped = true;
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    for (auto& session : state->connections) session->stop();
    for (auto& weak : state->timers) {
      if (auto timer = weak.lock()) timer->cancel();
    }
  });
}

}  // namespace tovaro::dev_daemon
