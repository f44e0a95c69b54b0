#include "tovaro/server/server.hpp"

#include <sys/resource.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <climits>
#include <csignal>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection.hpp"
#include "party_watch.hpp"
#include "store.hpp"
#include "tovaro/logging/log.hpp"

namespace tovaro::server {

using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

// The cores the program may run on: on Linux those of its affinity mask, so that a server
// started under taskset or in a container's cpuset runs as many workers as it has cores, not
// as the machine has; elsewhere every core.
std::size_t usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

namespace {

// One I/O context per worker thread: a connection stays on the thread that got it, so
// nothing it does needs a lock except the shared state.
class Workers {
 public:
  explicit Workers(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(contexts_.back()->get_executor());
      // A context makes its reactor (a few descriptors) for its first socket. Made now, so
      // that a server short of descriptors later fails an accept, never inside a worker.
      asio::ip::tcp::socket reactor_maker(*contexts_.back());
    }
  }

  // Context 0's pending accept holds a socket that belongs to a worker's context, so the
  // contexts are destroyed front to back, whatever order the standard library destroys a
  // vector's elements in (libc++ goes back to front).
  ~Workers() {
    stop();
    join();
    for (auto& context : contexts_) context.reset();
  }

  // Throws std::system_error when a thread cannot be started.
  void start() {
    for (auto& context : contexts_) {
      threads_.emplace_back([&context] { context->run(); });
    }
  }

  // Makes every thread leave its context soon; safe from a worker thread.
  void stop() {
    guards_.clear();
    for (auto& context : contexts_) context->stop();
  }

  void join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }

  std::size_t size() const { return contexts_.size(); }
  asio::io_context& context(std::size_t i) { return *contexts_[i]; }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
};

// What ends a connection or the accept loop with an exception is logged, never rethrown.
constexpr log::LogFailure connection_done{http_log_target, "connection failed", "error"};
constexpr log::LogFailure accept_loop_done{http_log_target, "accept loop failed", "error"};

// Running out of descriptors or memory is a state of the whole process: wait before trying
// again. Anything else concerns one connection only.
bool is_resource_exhaustion(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory ||
         ec == boost::system::error_code(ENFILE, boost::system::system_category());
}

// Accept errors come in bursts (a process out of descriptors fails every try until one is
// freed), and so do connections refused to a peer over its share: the first of a burst is
// logged, the rest are counted and reported when a connection is accepted again.
class AcceptErrors {
 public:
  void failed(const boost::system::error_code& ec) {
    if (count_++ == 0) log::error(http_log_target, "accept error: " + ec.message());
  }
  void refused(const asio::ip::address& peer) {
    if (refused_++ == 0) {
      log::warn(http_log_target, "refusing connections from a peer that holds its share",
                {{"peer", peer.to_string()}});
    }
  }
  void accepted() {
    if (count_ > 1 || refused_ > 1) {
      log::info(http_log_target, "accepting again after a burst of accept errors",
                {{"errors", count_}, {"refused", refused_}});
    }
    count_ = 0;
    refused_ = 0;
  }

 private:
  std::size_t count_ = 0;
  std::size_t refused_ = 0;
};

// The soft limit on open descriptors, or nothing when there is none.
std::optional<std::uint64_t> descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return limit.rlim_cur;
}

// Connections past which idle ones are closed: the descriptor limit less a reserve for what
// requests open besides their socket (a file being sent, a join's daemon connection) and for
// the process's own files.
std::size_t connection_budget(const ServerConfig& config) {
  if (config.max_connections > 0) return config.max_connections;
  auto limit = descriptor_limit();
  if (!limit) return std::numeric_limits<std::size_t>::max();
  const auto reserve = std::max<std::uint64_t>(16, *limit / 4);
  return static_cast<std::size_t>(*limit > reserve + 1 ? *limit - reserve : 1);
}

asio::awaitable<void> accept_loop(tcp::acceptor* acceptor, Workers* runtime,
                                  std::shared_ptr<const ServerSetup> setup,
                                  std::shared_ptr<ConnectionTable> table) {
  std::size_t next = 0;
  asio::steady_timer pause(acceptor->get_executor());
  AcceptErrors errors;
  while (true) {
    auto& context = runtime->context(next);
    next = (next + 1) % runtime->size();
    auto [ec, socket] = co_await acceptor->async_accept(context, tuple_awaitable);
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      errors.failed(ec);
      if (is_resource_exhaustion(ec) && table->make_room_now() == 0) {
        pause.expires_after(accept_error_pause);
        co_await pause.async_wait(tuple_awaitable);
      }
      continue;
    }
    boost::system::error_code ignored;
    auto peer = socket.remote_endpoint(ignored);
    auto ticket = table->admit(peer.address());
    if (!ticket) {
      errors.refused(peer.address());
      socket.close(ignored);
      continue;
    }
    errors.accepted();
    table->make_room();
    socket.set_option(tcp::no_delay(true), ignored);
    if (log::enabled(log::Level::debug, http_log_target)) {
      log::debug(http_log_target, "connection accepted",
                 {{"peer", peer.address().to_string() + ":" + std::to_string(peer.port())}});
    }
    asio::co_spawn(context, serve_connection(std::move(socket), setup, std::move(*ticket)),
                   connection_done);
  }
}

std::string_view error_kind(const boost::system::error_code& ec) {
  if (ec == asio::error::address_in_use) return "AddrInUse";
  if (ec == asio::error::access_denied) return "PermissionDenied";
  if (ec == boost::system::error_code(EADDRNOTAVAIL, boost::system::system_category())) {
    return "AddrNotAvailable";
  }
  if (ec == asio::error::invalid_argument) return "InvalidInput";
  return "Other";
}

StartError bind_error(const boost::system::error_code& ec) {
  std::string message = "Os { code: " + std::to_string(ec.value()) +
                        ", kind: " + std::string(error_kind(ec)) + ", message: \"" + ec.message() +
                        "\" }";
  return StartError{StartError::Stage::bind, ec, std::move(message)};
}

}  // namespace

struct RunningServer::Impl {
  std::unique_ptr<Workers> workers;
  std::shared_ptr<const ServerSetup> setup;
  std::shared_ptr<ConnectionTable> table;
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;

  ~Impl() { stop(); }

  void stop() {
    if (!workers) return;
    workers->stop();
    workers->join();
    if (setup && setup->router.party()) setup->router.party()->shut_down();
    acceptor.reset();
    // Destroying the contexts destroys every suspended connection with its socket.
    workers.reset();
  }
};

namespace {

// Waits for SIGINT or SIGTERM, then stops the server in order: the listener closes, the table
// closes idle connections (and each one that goes idle from then on), the requests under way
// get `grace` to finish, and the workers are told to stop.
asio::awaitable<void> stop_on_signal(RunningServer::Impl* server, std::chrono::milliseconds grace) {
  asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM);
  auto [ec, signal] = co_await signals.async_wait(tuple_awaitable);
  if (ec) co_return;
  boost::system::error_code ignored;
  server->acceptor->close(ignored);
  server->table->stop();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (server->table->open() > 0 && std::chrono::steady_clock::now() < deadline) {
    pause.expires_after(std::chrono::milliseconds(10));
    co_await pause.async_wait(tuple_awaitable);
  }
  log::info(
      "tovaro_server", "stopped",
      {{"signal", signal == SIGINT ? "SIGINT" : "SIGTERM"}, {"cut_short", server->table->open()}});
  server->workers->stop();
}

constexpr log::LogFailure stop_done{"tovaro_server", "stopping failed", "error"};

}  // namespace

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  auto wanted = limit.rlim_max;
#if defined(__APPLE__) && defined(OPEN_MAX)
  // macOS refuses a soft limit above OPEN_MAX, whatever the hard limit says.
  wanted = std::min<rlim_t>(wanted, OPEN_MAX);
#endif
  if (wanted > limit.rlim_cur) {
    rlimit raised{wanted, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = wanted;
  }
  const std::uint64_t soft = limit.rlim_cur;
  log::info(http_log_target, "descriptor limit",
            {{"soft",
              limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(soft)}});
  return soft;
}

std::expected<RunningServer, StartError> start_server(ServerConfig config) {
#if defined(SIGPIPE)
  // A client that hangs up mid-reply must end its connection, never the process: a write to
  // such a socket then fails with EPIPE instead of raising the signal. (Asio itself sets
  // SO_NOSIGPIPE on every socket where the platform has it.)
  std::signal(SIGPIPE, SIG_IGN);
#endif
  auto impl = std::make_unique<RunningServer::Impl>();
  const std::size_t threads = config.threads > 0 ? config.threads : usable_cores();
  try {
    impl->workers = std::make_unique<Workers>(threads);
  } catch (const std::system_error& error) {
    return std::unexpected(StartError{StartError::Stage::runtime, error.code(), error.what()});
  }

  SharedState state(ServerState(load_store(config.catalog_dir()), config.max_profile_bytes));
  auto router = create_router(std::move(state));
  router.set_party_watch(std::make_shared<PartyWatch>(impl->workers->context(0).get_executor(),
                                                      config.party, config.daemon_limits));

  boost::system::error_code ec;
  auto address = asio::ip::make_address(config.address, ec);
  if (ec) return std::unexpected(bind_error(ec));
  tcp::endpoint endpoint(address, config.port);
  log::info("tovaro_server", "\U0001F3AE Tovaro Profile & Store Server listening on http://" +
                                 config.address + ":" + std::to_string(config.port));

  auto& acceptor = impl->acceptor.emplace(impl->workers->context(0));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl->acceptor.reset();
    return std::unexpected(bind_error(ec));
  }
  impl->port = acceptor.local_endpoint().port();
  impl->table = std::make_shared<ConnectionTable>(
      ConnectionTable::Limits{config.max_connections_per_peer, connection_budget(config)});
  impl->setup =
      std::make_shared<const ServerSetup>(ServerSetup{std::move(config), std::move(router)});

  asio::co_spawn(impl->workers->context(0),
                 accept_loop(&acceptor, impl->workers.get(), impl->setup, impl->table),
                 accept_loop_done);
  try {
    impl->workers->start();
  } catch (const std::system_error& error) {
    return std::unexpected(StartError{StartError::Stage::runtime, error.code(), error.what()});
  }
  return RunningServer(std::move(impl));
}

RunningServer::RunningServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunningServer::RunningServer(RunningServer&&) noexcept = default;
RunningServer& RunningServer::operator=(RunningServer&&) noexcept = default;
RunningServer::~RunningServer() = default;

std::uint16_t RunningServer::port() const {
  return impl_->port;
}
const SharedState& RunningServer::state() const {
  return impl_->setup->router.state();
}
void RunningServer::serve_until_signalled(std::chrono::milliseconds grace) {
  asio::co_spawn(impl_->workers->context(0), stop_on_signal(impl_.get(), grace), stop_done);
  impl_->workers->join();
}
void RunningServer::stop() {
  impl_->stop();
}

}  // namespace tovaro::server
