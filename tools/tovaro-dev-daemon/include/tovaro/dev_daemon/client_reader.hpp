#pragma once
// Reads the client messages the dev daemon acts on from one text frame.
//
// Handled: hello, join_party, leave_party, rename_player, set_player_color,
// set_player_avatar, next, play_next, pause, resume, open_overlay, close_overlay, vote.
// Key order is free; unknown keys are ignored; a repeated known key, a missing required field
// or a value of the wrong type or range is refused. Any other `type`, including the client
// messages this stand-in does not implement, is refused with a text that says so.

#include <expected>
#include <string>
#include <string_view>
#include <tovaro/protocol/messages.hpp>

namespace tovaro::dev_daemon {

std::expected<protocol::ClientMessage, std::string> read_client_message(std::string_view text);

}  // namespace tovaro::dev_daemon
