#pragma once
// A small blocking HTTP/1.1 client for tests, on Boost.Beast. Every read and write is bounded
// by a timeout, so a test that talks to a stuck server fails instead of hanging.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovaro::testing {

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  bool keep_alive = false;

  // The first value of the header `name` (any case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with a Content-Length when not empty (or when method is POST)
};

// One keep-alive connection to 127.0.0.1:`port`.
class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sends the request (connecting first when needed) and reads the whole reply.
  std::expected<HttpReply, std::string> send(const HttpRequest& request);

  std::expected<HttpReply, std::string> get(std::string target);
  // POST with Content-Type "application/json".
  std::expected<HttpReply, std::string> post_json(std::string target, std::string body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A plain TCP connection for tests that send bytes the client above never would (half a
// request line, a slow body).
class RawConnection {
 public:
  // Connects to 127.0.0.1:`port` from the loopback address `from` (another one than the
  // honest clients' 127.0.0.1, to play a second device).
  explicit RawConnection(std::uint16_t port, std::string_view from = "127.0.0.1");
  ~RawConnection();
  RawConnection(RawConnection&&) noexcept;
  RawConnection& operator=(RawConnection&&) noexcept;

  // False when the connection was refused or timed out.
  bool connected() const;

  bool send(std::string_view bytes);
  // Reads until the peer closes or `timeout` passes; `closed` tells which.
  struct Received {
    std::string bytes;
    bool closed = false;
  };
  Received read_until_closed(std::chrono::milliseconds timeout);
  // Reads at most `max_bytes`: what arrives first within `timeout` (a slow reader).
  Received read_at_most(std::size_t max_bytes, std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovaro::testing
