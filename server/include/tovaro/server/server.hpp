#pragma once
// Starting and stopping tovaro-server: the runtime (one I/O context per worker thread, one
// acceptor handing connections round-robin to them), the shared state and the router.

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

// The worker threads and their I/O contexts.
class Runtime {
 public:
  struct Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);
  Runtime(Runtime&&) noexcept;
  Runtime& operator=(Runtime&&) noexcept;
  ~Runtime();

  std::unique_ptr<Impl> release();

 private:
  std::unique_ptr<Impl> impl_;
};

// Builds the runtime with `threads` workers (0: one per processor core); the threads start
// with the server.
std::expected<Runtime, StartError> build_runtime(std::size_t threads);

class RunningServer {
 public:
  RunningServer(RunningServer&&) noexcept;
  RunningServer& operator=(RunningServer&&) noexcept;
  ~RunningServer();  // stops the server

  std::uint16_t port() const;
  const SharedState& state() const;

  // Blocks until the server stops (the program: never). Not to be mixed with `stop`.
  void wait();
  // Closes the listener and every connection, and joins the worker threads.
  void stop();

  struct Impl;
  explicit RunningServer(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Raises the process's soft limit on open descriptors to its hard limit (on macOS at most
// OPEN_MAX), logs the figure, and returns the soft limit now in force.
std::uint64_t raise_descriptor_limit();

// Loads the store, makes the state and the router, logs the listening line and binds the
// listener, then serves on `runtime` until stopped. Ignores SIGPIPE for the whole process
// (where there is such a signal): a client that hangs up mid-reply ends its connection only.
std::expected<RunningServer, StartError> start_server(ServerConfig config, Runtime runtime);
// The same on a runtime of its own (`config.threads` workers).
std::expected<RunningServer, StartError> start_server(ServerConfig config);

}  // namespace tovaro::server
