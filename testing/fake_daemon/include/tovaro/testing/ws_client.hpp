#pragma once
// A blocking WebSocket client for tests: connects to 127.0.0.1:{port}, sends text frames and
// reads frames with a bounded wait. Not thread-safe; one per test thread.

#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tovaro::testing {

class WsClient {
 public:
  // Connects and completes the handshake for `path`; throws on failure (tests only).
  explicit WsClient(std::uint16_t port, const std::string& path = "/");
  ~WsClient();

  void send(const std::string& text);

  struct Frame {
    bool text = false;
    std::string data;
    boost::beast::error_code ec;  // set when the read failed or timed out
  };
  Frame read(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Reads frames until one whose text contains `needle`; an empty frame with `ec` set when
  // none came within `timeout` in total.
  Frame read_until(const std::string& needle,
                   std::chrono::milliseconds timeout = std::chrono::seconds(3));

  void close();  // close handshake
  void drop();   // TCP close without a close frame

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovaro::testing
