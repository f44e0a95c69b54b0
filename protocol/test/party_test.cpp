/*
 * Checks, with tables of cases, when a party's vote counts as pending and which server messages
 * yield a party.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tovaro/protocol/party.hpp>

namespace tovaro::protocol {
namespace {

TEST(VotePending, FinishedSessionWithoutOutcome) {
  struct Case {
    // Without a phase the party gets no active session at all, which must not count as a pending
    // vote.
    std::optional<SessionPhase> phase;
    std::optional<VoteOption> decided;
    bool pending;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {SessionPhase::running, std::nullopt, false},
      {SessionPhase::finished, std::nullopt, true},
      {SessionPhase::finished, VoteOption::replay, false},
  };
  for (const auto& c : cases) {
    PartySnapshot party;
    if (c.phase) party.active_session = SessionInfo{.game = GameId("jumpy"), .phase = *c.phase};
    party.vote.decided = c.decided;
    EXPECT_EQ(vote_pending(party), c.pending);
  }
}

TEST(PartyOf, WelcomeAndPartyStateCarryTheParty) {
  PartySnapshot party;
  // A history entry makes this party differ from a default one, so the comparison below would
  // catch a message that lost its contents.
  party.history = {GameId("jumpy")};
  struct Case {
    ServerMessage message;
    bool carries;
  };
  const Case cases[] = {
      {server::Welcome{3, party}, true},
      {server::PartyState{party}, true},
      {server::Error{"no"}, false},
      {server::Pause{}, false},
  };
  for (const auto& c : cases) {
    const PartySnapshot* found = party_of(c.message);
    // Failing here prints the variant index, which tells which message type went wrong.
    ASSERT_EQ(found != nullptr, c.carries) << c.message.index();
    if (found) {
      EXPECT_EQ(*found, party);
    }
  }
}

}  // namespace
}  // namespace tovaro::protocol
