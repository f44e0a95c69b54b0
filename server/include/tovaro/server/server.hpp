#pragma once
// Starting and stopping tovaro-server: the runtime (one I/O context per worker thread, one
// acceptor handing connections round-robin to them), the shared state and the router.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include "tovaro/server/config.hpp"
#include "tovaro/server/state.hpp"

namespace tovaro::server {

struct StartError {
  enum class Stage { runtime, bind };
  Stage stage;
  std::error_code code;
  // "{description} at {where}" for runtime errors; for bind errors the OS error's debug form,
  // e.g. `Os { code: 98, kind: AddrInUse, message: "Address already in use" }`.
  std::string message;
};

class RunningServer {
 public:
  RunningServer(RunningServer&&) noexcept;
  RunningServer& operator=(RunningServer&&) noexcept;
  ~RunningServer();  // stops the server

  std::uint16_t port() const;
  const SharedState& state() const;

  // Serves until SIGINT or SIGTERM, then stops in order: no new connection is taken, idle
  // connections close, the requests under way may finish for `grace`, one INFO line says so
  // and the worker threads are joined. Not to be mixed with `stop`.
  void serve_until_signalled(std::chrono::milliseconds grace = stop_grace);
  // Closes the listener and every connection at once, and joins the worker threads.
  void stop();

  struct Impl;
  explicit RunningServer(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Raises the process's soft limit on open descriptors to its hard limit (on macOS at most
// OPEN_MAX), logs the figure, and returns the soft limit now in force.
std::uint64_t raise_descriptor_limit();

// Builds the runtime (`config.threads` workers, 0: one per processor core), loads the store,
// makes the state and the router, logs the listening line, binds the listener and starts
// serving on the worker threads. Ignores SIGPIPE for the whole process (where there is such a
// signal): a client that hangs up mid-reply ends its connection only.
std::expected<RunningServer, StartError> start_server(ServerConfig config);

}  // namespace tovaro::server
