#include "tovaro/protocol/lan.hpp"

#include <gtest/gtest.h>

namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;
using tovaro::protocol::lan_ip;
using tovaro::protocol::lan_ip_towards;
using tovaro::protocol::web_base_url;
using tovaro::protocol::web_base_url_for;

TEST(WebBaseUrl, FormsTheLinkFromTheLanAddressOrFallsBackToLoopback) {
  EXPECT_EQ(web_base_url_for(make_address_v4("192.168.1.20")), "http://192.168.1.20:7913");
  EXPECT_EQ(web_base_url_for(std::nullopt), "http://127.0.0.1:7913");
}

TEST(LanIp, IsNeverLoopbackOrUnspecified) {
  // Whatever network this machine has, the answer is either nothing or a usable address, and
  // the base link agrees with it.
  const auto ip = lan_ip();
  if (ip) {
    EXPECT_FALSE(ip->is_loopback());
    EXPECT_FALSE(ip->is_unspecified());
  }
  EXPECT_EQ(web_base_url(), web_base_url_for(ip));
}

TEST(LanIp, ARouteThroughLoopbackGivesNothing) {
  // The kernel picks 127.0.0.1 as the local address towards a loopback peer; that address is
  // no use to a phone.
  EXPECT_EQ(lan_ip_towards(make_address_v4("127.0.0.1"), 9), std::nullopt);
}

}  // namespace
