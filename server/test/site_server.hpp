/*
 * Lets a test fill a folder and then query a server over real HTTP. A test makes a TempRoot,
 * writes files below it with write_file and gives its path to ServerOnRoot, which holds the
 * running server for its own lifetime. The TempRoot should be declared before the server, so that
 * it is destroyed after it. Failed set-up and failed requests throw, which leaves tests with
 * replies only.
 */
#pragma once
// Test helpers: a temporary root folder (the server's working folder, holding "site") and a
// real server on a free loopback port serving from it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tovaro/server/server.hpp"
#include "tovaro/testing/http_client.hpp"

namespace tovaro::server::test {

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so the
// bytes are flushed and the file closed when the statement ends.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh empty folder, removed with everything in it at the end.
class TempRoot {
 public:
  TempRoot() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // real name is known only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovaro-root-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempRoot() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Only names the folder; write_file creates it when something is put there.
  std::filesystem::path site() const { return path_ / "site"; }

 private:
  std::filesystem::path path_;
};

class ServerOnRoot {
 public:
  explicit ServerOnRoot(const std::filesystem::path& root) {
    ServerConfig config;
    config.address = "127.0.0.1";
    // Port 0 lets the system choose a free port, which send() then asks the running server for.
    config.port = 0;
    config.root = root;
    config.threads = 1;
    auto started = start_server(std::move(config));
    if (!started) throw std::runtime_error("server did not start: " + started.error().message);
    server_.emplace(std::move(*started));
  }

  testing::HttpReply send(const testing::HttpRequest& request) {
    // Each request uses a new client, so no connection is carried from one to the next.
    auto reply = testing::HttpClient(server_->port()).send(request);
    if (!reply) throw std::runtime_error("request failed: " + reply.error());
    return *reply;
  }
  testing::HttpReply get(std::string target,
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
    return send(
        {.method = "GET", .target = std::move(target), .headers = std::move(headers), .body = {}});
  }

 private:
  std::optional<RunningServer> server_;
};

}  // namespace tovaro::server::test
