/*
 * Builds party data from small numbers and names, and runs an OverlayApp on channels whose far
 * ends the test keeps. Events pushed in wait in their channel until a frame updates the app;
 * commands sent out wait until a drain writes them to the focus journal. The hook on that journal
 * drains before each focus entry, so commands and focus steps stand in the order they happened.
 */
#include "support/party.hpp"

#include <fmt/format.h>

namespace tovaro::overlay::testing {

// Pads n with zeros to the twelve digits of a UUID's last group, so 12 gives 000000000012; n must
// not be negative or longer than that.
protocol::PlayerId player_id(int n) {
  return *protocol::PlayerId::parse(fmt::format("00000000-0000-0000-0000-{:012}", n));
}

protocol::Player player(int n, std::string name) {
  protocol::Player p;
  p.id = player_id(n);
  p.name = std::move(name);
  return p;
}

protocol::GameMeta game(std::string id) {
  protocol::GameMeta g;
  g.title = "Title of " + id;
  g.id = protocol::GameId(std::move(id));
  return g;
}

protocol::PartySnapshot party(std::vector<protocol::Player> players,
                              std::vector<std::string> games) {
  protocol::PartySnapshot snapshot;
  snapshot.players = std::move(players);
  for (auto& id : games) snapshot.library.push_back(game(std::move(id)));
  return snapshot;
}

protocol::SessionInfo session(std::string game, protocol::SessionPhase phase) {
  protocol::SessionInfo info;
  info.game = protocol::GameId(std::move(game));
  info.phase = phase;
  return info;
}

AppUnderTest::AppUnderTest() : AppUnderTest(make_channels()) {}

AppUnderTest::AppUnderTest(Channels channels)
    : events(std::move(channels.event_sender)), commands(std::move(channels.command_receiver)) {
  OverlayApp::Parts parts;
  parts.focus = std::make_unique<FakeFocus>(focus);
  app = std::make_unique<OverlayApp>(std::move(channels.event_receiver),
                                     std::move(channels.command_sender), std::move(parts));
  focus->before_entry = [this] { drain_commands(); };
}

void AppUnderTest::push(NetEvent event) {
  events.send(std::move(event));
}

void AppUnderTest::push_party(protocol::PartySnapshot snapshot) {
  push(Snapshot{std::make_unique<protocol::PartySnapshot>(std::move(snapshot))});
}

void AppUnderTest::frame(std::vector<PadEvent> pads, bool f1) {
  app->update(FrameInput{std::move(pads), f1});
}

void AppUnderTest::drain_commands() {
  while (auto command = commands.try_recv()) {
    std::string text = protocol::to_json(*command);
    // Written straight to entries: add() would run the hook, which would drain the later commands
    // and put them ahead of this one.
    focus->entries.push_back("send " + text);
    sent_.push_back(std::move(text));
  }
}

std::vector<std::string> AppUnderTest::sent() {
  drain_commands();
  return std::exchange(sent_, {});
}

std::vector<std::string> AppUnderTest::journal() {
  drain_commands();
  // journal_read_ counts the entries already returned: after a first call that returned three, the
  // next starts at index 3.
  std::vector<std::string> out(focus->entries.begin() + journal_read_, focus->entries.end());
  journal_read_ = focus->entries.size();
  return out;
}

PadEvent press(ControllerId id, Button button) {
  return PadEvent{id, PadEvent::Kind::button_pressed, button, "ButtonPressed"};
}

PadEvent release(ControllerId id, Button button) {
  return PadEvent{id, PadEvent::Kind::button_released, button, "ButtonReleased"};
}

}  // namespace tovaro::overlay::testing
