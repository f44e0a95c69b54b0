#include "ui/join_invite.hpp"

#include <utility>

#include "tovaro/protocol/lan.hpp"

namespace tovaro::overlay::ui {

JoinInvite join_invite_for(std::optional<boost::asio::ip::address_v4> lan) {
  JoinInvite invite{protocol::web_base_url_for(lan) + "/mobile", std::nullopt};
  if (lan) {
    // A link of a few dozen bytes always fits; were it refused, the address still shows.
    if (auto code = qr_code::encode_qr(invite.link)) invite.code = std::move(*code);
  }
  return invite;
}

JoinInvites::JoinInvites(LanSource source, Clock::time_point now)
    : source_(std::move(source)),
      looked_at_(now),
      lan_(source_()),
      invite_(join_invite_for(lan_)) {}

const JoinInvite& JoinInvites::at(Clock::time_point now) {
  if (now - looked_at_ < refresh_interval) return invite_;
  looked_at_ = now;
  auto lan = source_();
  if (lan != lan_) {
    lan_ = lan;
    invite_ = join_invite_for(lan_);
  }
  return invite_;
}

}  // namespace tovaro::overlay::ui
