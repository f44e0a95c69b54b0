#include "tovaro/server/server.hpp"

#include <csignal>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection.hpp"
#include "party_watch.hpp"
#include "store.hpp"
#include "tovaro/logging/log.hpp"

namespace tovaro::server {

using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// One I/O context per worker thread: a connection stays on the thread that got it, so
// nothing it does needs a lock except the shared state.
struct Runtime::Impl {
 public:
  explicit Impl(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(contexts_.back()->get_executor());
    }
  }

  // Context 0's pending accept holds a socket that belongs to a worker's context, so the
  // contexts are destroyed front to back, whatever order the standard library destroys a
  // vector's elements in (libc++ goes back to front).
  ~Impl() {
    stop();
    for (auto& context : contexts_) context.reset();
  }

  void start() {
    for (auto& context : contexts_) {
      threads_.emplace_back([&context] { context->run(); });
    }
  }

  void stop() {
    guards_.clear();
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }

  void wait() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  std::size_t size() const { return contexts_.size(); }
  asio::io_context& context(std::size_t i) { return *contexts_[i]; }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
};

namespace {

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
// freed): the first of a burst is logged, the rest are counted and reported when it ends.
class AcceptErrors {
 public:
  void failed(const boost::system::error_code& ec) {
    if (count_++ == 0) log::error(http_log_target, "accept error: " + ec.message());
  }
  void accepted() {
    if (count_ > 1) {
      log::info(http_log_target, "accepting again after a burst of accept errors",
                {{"errors", count_}});
    }
    count_ = 0;
  }

 private:
  std::size_t count_ = 0;
};

asio::awaitable<void> accept_loop(tcp::acceptor* acceptor, Runtime::Impl* runtime,
                                  std::shared_ptr<const ServerSetup> setup) {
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
      if (is_resource_exhaustion(ec)) {
        pause.expires_after(std::chrono::seconds(1));
        co_await pause.async_wait(tuple_awaitable);
      }
      continue;
    }
    errors.accepted();
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (log::enabled(log::Level::debug, http_log_target)) {
      auto peer = socket.remote_endpoint(ignored);
      log::debug(http_log_target, "connection accepted",
                 {{"peer", peer.address().to_string() + ":" + std::to_string(peer.port())}});
    }
    asio::co_spawn(context, serve_connection(std::move(socket), setup), connection_done);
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
  std::shared_ptr<const ServerSetup> setup;
  std::unique_ptr<Runtime::Impl> runtime;
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;

  ~Impl() { stop(); }

  void stop() {
    if (!runtime) return;
    runtime->stop();
    if (setup && setup->router.party()) setup->router.party()->shut_down();
    acceptor.reset();
    // Destroying the contexts destroys every suspended connection with its socket.
    runtime.reset();
  }
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;
Runtime::~Runtime() = default;
std::unique_ptr<Runtime::Impl> Runtime::release() {
  return std::move(impl_);
}

std::expected<Runtime, StartError> build_runtime(std::size_t threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  try {
    return Runtime(std::make_unique<Runtime::Impl>(threads));
  } catch (const std::system_error& error) {
    return std::unexpected(StartError{StartError::Stage::runtime, error.code(), error.what()});
  }
}

std::expected<RunningServer, StartError> start_server(ServerConfig config, Runtime runtime_handle) {
#if defined(SIGPIPE)
  // A client that hangs up mid-reply must end its connection, never the process: a write to
  // such a socket then fails with EPIPE instead of raising the signal. (Asio itself sets
  // SO_NOSIGPIPE on every socket where the platform has it.)
  std::signal(SIGPIPE, SIG_IGN);
#endif
  auto runtime = runtime_handle.release();
  SharedState state(ServerState(load_store(config.catalog_dir())));
  auto router = create_router(std::move(state));
  router.set_party_watch(
      std::make_shared<PartyWatch>(runtime->context(0).get_executor(), config.party));

  boost::system::error_code ec;
  auto address = asio::ip::make_address(config.address, ec);
  if (ec) return std::unexpected(bind_error(ec));
  tcp::endpoint endpoint(address, config.port);
  log::info("tovaro_server", "\U0001F3AE Tovaro Profile & Store Server listening on http://" +
                                 config.address + ":" + std::to_string(config.port));

  auto impl = std::make_unique<RunningServer::Impl>();
  impl->acceptor.emplace(runtime->context(0));
  auto& acceptor = *impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl->acceptor.reset();
    return std::unexpected(bind_error(ec));
  }
  impl->port = acceptor.local_endpoint().port();
  impl->setup =
      std::make_shared<const ServerSetup>(ServerSetup{std::move(config), std::move(router)});
  impl->runtime = std::move(runtime);

  asio::co_spawn(impl->runtime->context(0),
                 accept_loop(&acceptor, impl->runtime.get(), impl->setup), accept_loop_done);
  impl->runtime->start();
  return RunningServer(std::move(impl));
}

std::expected<RunningServer, StartError> start_server(ServerConfig config) {
  auto runtime = build_runtime(config.threads);
  if (!runtime) return std::unexpected(runtime.error());
  return start_server(std::move(config), std::move(*runtime));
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
void RunningServer::wait() {
  impl_->runtime->wait();
}
void RunningServer::stop() {
  impl_->stop();
}

}  // namespace tovaro::server
