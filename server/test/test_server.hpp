/*
 * Runs a real server inside the test process for each test and talks to it over HTTP. SetUp starts
 * it on a fresh temporary folder, the request helpers open a client on the port it really got, and
 * TearDown stops it and then deletes the folder.
 */
#pragma once
// A tovaro-server started in-process on a free loopback port, with an empty root folder.

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "tovaro/server/server.hpp"
#include "tovaro/testing/http_client.hpp"

namespace tovaro::server {

class ServerTest : public ::testing::Test {
 protected:
  static ServerConfig test_config() {
    ServerConfig config;
    config.address = "127.0.0.1";
    // Port 0 lets the system pick a free port; port() reports the one chosen.
    config.port = 0;
    config.threads = 2;
    return config;
  }

  void start(ServerConfig config = test_config()) {
    root_ = std::filesystem::temp_directory_path() /
            ("tovaro-server-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    config.root = root_;
    auto started = start_server(std::move(config));
    // A fatal failure here during SetUp makes gtest skip the test body, so no test uses an empty
    // `server_`.
    ASSERT_TRUE(started.has_value()) << started.error().message;
    server_.emplace(std::move(*started));
  }

  void SetUp() override { start(); }
  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::uint16_t port() const { return server_->port(); }
  testing::HttpClient client() const { return testing::HttpClient(port()); }

  testing::HttpReply send(const testing::HttpRequest& request) {
    // A failed request is reported but doesn't stop the test, which goes on with an empty reply.
    auto reply = client().send(request);
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply.value_or(testing::HttpReply{});
  }
  testing::HttpReply get(std::string target) {
    return send({.method = "GET", .target = std::move(target), .headers = {}, .body = {}});
  }
  testing::HttpReply post_json(std::string target, std::string body) {
    return send({.method = "POST",
                 .target = std::move(target),
                 .headers = {{"Content-Type", "application/json"}},
                 .body = std::move(body)});
  }

  std::filesystem::path root_;
  std::optional<RunningServer> server_;
};

}  // namespace tovaro::server
