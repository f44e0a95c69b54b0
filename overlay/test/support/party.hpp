#pragma once
// Small builders for party snapshots and the overlay under test.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_focus.hpp"
#include "tovaro/overlay/app.hpp"
#include "tovaro/protocol/types.hpp"

namespace tovaro::overlay::testing {

// A player id whose UUID ends in `n` ("00000000-0000-0000-0000-00000000000n").
protocol::PlayerId player_id(int n);
protocol::Player player(int n, std::string name);
protocol::GameMeta game(std::string id);
// A party with these players and games, and no session.
protocol::PartySnapshot party(std::vector<protocol::Player> players,
                              std::vector<std::string> games = {});
protocol::SessionInfo session(std::string game, protocol::SessionPhase phase);

// An OverlayApp wired to channels the test holds, without SDL, recording its focus handover.
// Commands the app sends are logged as "send <json>" into the focus journal, so the order of
// focus steps and messages can be checked in one list.
struct AppUnderTest {
  AppUnderTest();

  // Hands `event` to the app through the event channel (applied by the next frame).
  void push(NetEvent event);
  void push_party(protocol::PartySnapshot snapshot);
  // Runs one frame with these controller events / F1.
  void frame(std::vector<PadEvent> pads = {}, bool f1 = false);
  // The commands sent since the last call, as JSON texts.
  std::vector<std::string> sent();
  // Journal entries (focus steps and commands) since the last call.
  std::vector<std::string> journal();

  std::shared_ptr<FocusJournal> focus = std::make_shared<FocusJournal>();
  EventSender events;
  CommandReceiver commands;
  std::unique_ptr<OverlayApp> app;

 private:
  explicit AppUnderTest(Channels channels);
  void drain_commands();
  std::vector<std::string> sent_;
  std::size_t journal_read_ = 0;
};

using Strings = std::vector<std::string>;

// Texts of the commands the overlay sends on show and hide.
inline const std::string open_text = R"({"type":"open_overlay"})";
inline const std::string close_text = R"({"type":"close_overlay"})";

PadEvent press(ControllerId id, Button button);
PadEvent release(ControllerId id, Button button);

}  // namespace tovaro::overlay::testing
