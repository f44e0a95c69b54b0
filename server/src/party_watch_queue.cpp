// The party watch as the owner of the queue: edits one at a time on the newest list, and the
// credits that go with every party event.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "party_watch.hpp"
#include "tovaro/protocol/messages.hpp"

namespace tovaro::server {

namespace {

using steady = std::chrono::steady_clock;

std::expected<void, Refusal> no_daemon() {
  return std::unexpected(Refusal{http::status::bad_gateway, {}});
}

}  // namespace

asio::awaitable<std::expected<void, Refusal>> PartyWatch::edit_queue(QueueEdit edit) {
  return asio::co_spawn(executor_, edit_queue_here(shared_from_this(), std::move(edit)),
                        asio::use_awaitable);
}

asio::awaitable<std::expected<void, Refusal>> PartyWatch::edit_queue_here(
    std::shared_ptr<PartyWatch> self, QueueEdit edit) {
  std::expected<void, Refusal> outcome = no_daemon();
  if (!co_await take_queue_turn(self, steady::now() + self->config_.open_limit)) co_return outcome;
  co_await wait_for_party(self, steady::now() + self->config_.open_limit);
  const QueueCredits before = self->credits_;
  // Made under the watch's lock on its executor: the list the edit builds on is the newest.
  auto made = self->read_party([&self, &edit](const protocol::PartySnapshot& party) {
    return self->make_queue_edit(party, edit);
  });
  if (made) {
    auto& text = *made;
    if (!text) {
      outcome = std::unexpected(std::move(text.error()));
    } else if (co_await send_here(self, std::move(*text))) {
      outcome = {};
    } else {
      self->credits_ = before;
      self->sent_playlist_.reset();
    }
  }
  self->pass_queue_turn();
  co_return outcome;
}

// Runs with nothing else on this executor: the list the edit builds on is the newest there is.
std::expected<std::string, Refusal> PartyWatch::make_queue_edit(
    const protocol::PartySnapshot& party, const QueueEdit& edit) {
  auto entries = apply_queue_edit(newest_playlist(party), party.library, credits_, edit);
  if (!entries) return std::unexpected(std::move(entries.error()));
  credit_queue_edit(credits_, edit);
  sent_playlist_ = *entries;
  sent_playlist_at_ = steady::now();
  return protocol::to_json(protocol::client::SetPlaylist{std::move(*entries)});
}

asio::awaitable<bool> PartyWatch::take_queue_turn(std::shared_ptr<PartyWatch> self,
                                                  steady::time_point deadline) {
  if (!self->queue_editing_) {
    self->queue_editing_ = true;
    co_return true;
  }
  asio::steady_timer timer(self->executor_);
  timer.expires_at(deadline);
  QueueTurn turn{&timer};
  self->queue_turns_.push_back(&turn);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (turn.granted) co_return true;
  std::erase(self->queue_turns_, &turn);
  co_return false;
}

// Hands the turn straight to the edit that waited longest, so that none can jump the line.
void PartyWatch::pass_queue_turn() {
  if (queue_turns_.empty()) {
    queue_editing_ = false;
    return;
  }
  QueueTurn* next = queue_turns_.front();
  queue_turns_.pop_front();
  next->granted = true;
  next->timer->cancel();
}

asio::awaitable<bool> PartyWatch::change_setting(SettingChange change, protocol::PlayerId by) {
  return asio::co_spawn(executor_, change_setting_here(shared_from_this(), std::move(change), by),
                        asio::use_awaitable);
}

asio::awaitable<bool> PartyWatch::change_setting_here(std::shared_ptr<PartyWatch> self,
                                                      SettingChange change, protocol::PlayerId by) {
  // Credited before it goes, so that the snapshot it brings back carries the credit.
  auto& changed_by = self->credits_.settings_changed_by[change.game];
  std::optional<protocol::PlayerId> before;
  if (auto it = changed_by.find(change.key); it != changed_by.end()) before = it->second;
  changed_by.insert_or_assign(change.key, by);
  std::string text = protocol::to_json(
      protocol::client::SetSetting{change.game, change.key, std::move(change.value)});
  if (co_await send_here(self, std::move(text))) co_return true;
  auto& now = self->credits_.settings_changed_by[change.game];
  if (before) {
    now.insert_or_assign(change.key, *before);
  } else {
    now.erase(change.key);
    if (now.empty()) self->credits_.settings_changed_by.erase(change.game);
  }
  co_return false;
}

protocol::PlaylistSnapshot PartyWatch::newest_playlist(const protocol::PartySnapshot& party) {
  if (sent_playlist_ && steady::now() - sent_playlist_at_ > config_.open_limit) {
    sent_playlist_.reset();
  }
  protocol::PlaylistSnapshot newest = party.playlist;
  if (sent_playlist_) newest.entries = *sent_playlist_;
  return newest;
}

std::string PartyWatch::party_and_credits_event(const protocol::PartySnapshot& party) {
  // The daemon has our list once a snapshot shows it; snapshots before that one (sent before
  // it read ours) must not undo the edit.
  if (sent_playlist_ && party.playlist.entries == *sent_playlist_) sent_playlist_.reset();
  const protocol::PlaylistSnapshot newest = newest_playlist(party);
  std::optional<protocol::GameId> playing;
  if (party.active_session) playing = party.active_session->game;
  forget_departed(credits_, waiting_entries(newest), playing);
  return party_event(party) + credits_event(credits_);
}

}  // namespace tovaro::server
