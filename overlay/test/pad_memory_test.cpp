// Which player a returning controller gets: a table of departures and returns on a clock the
// test sets.

#include <gtest/gtest.h>

#include "support/party.hpp"
#include "tovaro/overlay/pad_memory.hpp"

namespace tovaro::overlay::testing {

namespace {

using namespace std::chrono_literals;
using Time = PadMemory::Clock::time_point;

// pad_a and pad_b differ in their first string, while serial_1 and serial_2 share it and differ
// only in the second, so the cases can vary either part alone.
const PadIdentity pad_a{"03000000aaaa", ""};
const PadIdentity pad_b{"03000000bbbb", ""};
const PadIdentity serial_1{"03000000cccc", "SN-1"};
const PadIdentity serial_2{"03000000cccc", "SN-2"};

// Times count from the start of the case, not from the step before: 0s then 599s means 599 seconds
// away.
struct Step {
  enum Kind { leave, come_back } kind;
  PadIdentity identity;
  int player = 0;  // leave: the player left; come_back: the player expected, 0 for none
  std::chrono::seconds at{};
};

// Player 4 is outside the default party of 1, 2 and 3, so a case can name a player who has gone
// without a step that removes them.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<int> party = {1, 2, 3};  // players still in the party
  std::vector<int> bound = {};         // players bound to some other controller
};

TEST(PadMemoryTest, ReturningControllersGetTheirPlayers) {
  const Case cases[] = {
      {"same identity comes back", {{Step::leave, pad_a, 1, 0s}, {Step::come_back, pad_a, 1, 30s}}},
      {"another model does not take the seat",
       {{Step::leave, pad_a, 1, 0s}, {Step::come_back, pad_b, 0, 1s}}},
      {"serials tell apart controllers of one model",
       {{Step::leave, serial_1, 1, 0s},
        {Step::leave, serial_2, 2, 1s},
        {Step::come_back, serial_2, 2, 2s},
        {Step::come_back, serial_1, 1, 3s}}},
      {"same GUID without serials: in the order they left",
       {{Step::leave, pad_a, 2, 0s},
        {Step::leave, pad_a, 1, 1s},
        {Step::come_back, pad_a, 2, 2s},
        {Step::come_back, pad_a, 1, 3s},
        {Step::come_back, pad_a, 0, 4s}}},
      {"just inside ten minutes", {{Step::leave, pad_a, 1, 0s}, {Step::come_back, pad_a, 1, 599s}}},
      {"forgotten after ten minutes",
       {{Step::leave, pad_a, 1, 0s}, {Step::come_back, pad_a, 0, 600s}}},
      {"the player has left the party",
       {{Step::leave, pad_a, 4, 0s}, {Step::come_back, pad_a, 0, 1s}}},
      {"never two controllers on one player",
       {{Step::leave, pad_a, 1, 0s}, {Step::leave, pad_a, 2, 1s}, {Step::come_back, pad_a, 2, 2s}},
       {1, 2, 3},
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so departures left over from one row cannot answer a return in the next.
    PadMemory memory;
    std::vector<protocol::Player> players;
    for (int n : c.party) players.push_back(player(n, "P" + std::to_string(n)));
    std::unordered_map<ControllerId, protocol::PlayerId> bound;
    // The steps know controllers by identity, not by id; 100 + n just gives each bound player a
    // map key of its own, 101 for player 1.
    for (int n : c.bound) bound.emplace(ControllerId(100 + n), player_id(n));
    for (const Step& step : c.steps) {
      const Time now = Time{} + step.at;
      if (step.kind == Step::leave) {
        memory.remember(step.identity, player_id(step.player), now);
        continue;
      }
      auto got = memory.recall(step.identity, now, players, bound);
      // 0 is a marker, not a player, so it must not reach player_id, which would make an ordinary
      // id from it.
      if (step.player == 0) {
        EXPECT_FALSE(got) << "at " << step.at.count() << " s";
      } else {
        EXPECT_EQ(got, player_id(step.player)) << "at " << step.at.count() << " s";
      }
    }
  }
}

TEST(PadMemoryTest, KeepsAtMostItsCapacityForgettingTheOldest) {
  PadMemory memory;
  std::vector<protocol::Player> players;
  for (std::size_t n = 1; n <= PadMemory::capacity + 1; ++n) players.push_back(player(int(n), "P"));
  // Identity and time are the same for every departure, so only the order of the calls tells which
  // is oldest.
  for (std::size_t n = 1; n <= PadMemory::capacity + 1; ++n)
    memory.remember(pad_a, player_id(int(n)), Time{});
  EXPECT_EQ(memory.size(), PadMemory::capacity);
  // Player 1 is still in the party, so getting player 2 shows that the first entry was dropped to
  // make room.
  EXPECT_EQ(memory.recall(pad_a, Time{}, players, {}), player_id(2));
}

}  // namespace
}  // namespace tovaro::overlay::testing
