#pragma once
// Parties the GUI tests draw, in the daemon's JSON form and decoded.

#include <string_view>

#include <gtest/gtest.h>

#include "full_party.hpp"
#include "tovaro/protocol/messages.hpp"

namespace tovaro::overlay::ui {

inline protocol::PartySnapshot decode_party(std::string_view json) {
  auto message = protocol::decode_server_message(std::string(R"({"type":"party_state","party":)") +
                                                 std::string(json) + "}");
  if (!message) ADD_FAILURE() << message.error().message();
  if (!message) return {};
  return std::get<protocol::server::PartyState>(*message).party;
}

inline protocol::PlayerId player_id(std::string_view text) {
  return *protocol::PlayerId::parse(text);
}

}  // namespace tovaro::overlay::ui
