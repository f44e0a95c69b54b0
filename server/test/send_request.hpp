// One request to the server under test, as the route tables send them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tovaro/testing/http_client.hpp"

namespace tovaro::server {

// Sends `body` (as JSON when there is one) with `headers`; a failed exchange is a test failure
// and an empty reply.
inline tovaro::testing::HttpReply send_request(
    std::uint16_t port, const std::string& method, const std::string& target,
    const std::string& body, std::vector<std::pair<std::string, std::string>> headers) {
  tovaro::testing::HttpRequest request{
      .method = method, .target = target, .headers = std::move(headers), .body = body};
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  auto reply = tovaro::testing::HttpClient(port).send(request);
  EXPECT_TRUE(reply) << reply.error();
  return reply.value_or(tovaro::testing::HttpReply{});
}

}  // namespace tovaro::server
