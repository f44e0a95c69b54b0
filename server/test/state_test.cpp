/*
 * Checks the in-memory profiles: saving, buying, the bound on stored bytes and sharing between
 * threads. Most tests call ServerState directly, while the last goes through SharedState::with,
 * which runs a function on the one state that its copies share. Lookups return a pointer to a
 * profile, and a later change must leave the profile behind an earlier pointer as it was.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store.hpp"
#include "tovaro/server/state.hpp"

namespace tovaro::server {
namespace {

Profile profile(std::string id, std::vector<std::string> games = {}) {
  return Profile{std::move(id), "name", "#6366f1", "", std::move(games)};
}

TEST(ServerState, StartsWithNoProfilesAndTheGivenStore) {
  ServerState state(default_store());
  EXPECT_TRUE(state.list_profiles().empty());
  EXPECT_EQ(state.store, default_store());
  EXPECT_TRUE(state.bound_players.empty());
}

TEST(ServerState, SavingTwiceKeepsTheLaterProfile) {
  ServerState state({});
  state.save_profile(profile("a", {"jumpy"}));
  // The later profile owns no games, so comparing it whole shows that saving replaces the stored
  // profile and does not merge the lists.
  auto later = profile("a");
  later.username = "later";
  state.save_profile(later);
  ASSERT_EQ(state.list_profiles().size(), 1u);
  EXPECT_EQ(*state.list_profiles().front().profile, later);
  EXPECT_EQ(*state.get_profile("a"), later);
  EXPECT_EQ(state.get_profile("b"), nullptr);
}

TEST(ServerState, AddingAGameComparesExactText) {
  ServerState state({});
  state.save_profile(profile("a", {"jumpy"}));
  // The outer dereference unwraps a result that can be a refusal, the inner one the profile
  // pointer. Buying an owned game again succeeds and changes nothing.
  EXPECT_EQ((*state.add_owned_game("a", "jumpy"))->owned_games,
            (std::vector<std::string>{"jumpy"}));
  EXPECT_EQ((*state.add_owned_game("a", "Jumpy"))->owned_games,
            (std::vector<std::string>{"jumpy", "Jumpy"}));
  // An unknown id is a success holding null, which keeps it apart from a refusal by the bound. No
  // profile is created for it.
  EXPECT_EQ(*state.add_owned_game("missing", "jumpy"), nullptr);
  EXPECT_EQ(state.list_profiles().size(), 1u);
}

TEST(ServerState, TheBoundRefusesGrowthOnlyAndCountsWhatIsStored) {
  auto sized = [](std::string id, std::size_t avatar) {
    auto made = profile(std::move(id));
    made.avatar = std::string(avatar, 'x');
    return made;
  };
  // What one profile with a one-letter id and a 1000-character avatar counts. The ids "a", "b" and
  // "c" are equally long, so the three sizes agree.
  const auto one = stored_size(to_json(sized("a", 1000)).size());
  // Room for two such profiles and 10 bytes more, so growing one avatar from 1000 to 1100
  // characters is already too much.
  ServerState state({}, 2 * one + 10);
  ASSERT_TRUE(state.save_profile(sized("a", 1000)));
  ASSERT_TRUE(state.save_profile(sized("b", 1000)));
  EXPECT_EQ(state.profile_bytes(), 2 * one);
  // A third would pass the bound; replacing one with a larger one too.
  EXPECT_EQ(state.save_profile(sized("c", 1000)).error().bound, 2 * one + 10);
  EXPECT_FALSE(state.save_profile(sized("a", 1100)));
  // Replacing with the same size or smaller goes through, and frees what it no longer needs.
  ASSERT_TRUE(state.save_profile(sized("a", 1000)));
  // The avatar of "b" shrinks by 990 characters, which makes the room that "c" needs next.
  ASSERT_TRUE(state.save_profile(sized("b", 10)));
  EXPECT_TRUE(state.save_profile(sized("c", 500)));
  EXPECT_EQ(state.get_profile("c")->avatar.size(), 500u);
  EXPECT_EQ(state.get_profile("a")->avatar.size(), 1000u);
  // Purchases go on past the bound, within a 64th of it.
  EXPECT_TRUE(state.add_owned_game("a", "jumpy"));
  // A name of this length is as large as a whole stored profile, far more than a 64th of the
  // bound.
  EXPECT_FALSE(state.add_owned_game("a", std::string(one, 'g')));
  EXPECT_LE(state.profile_bytes(), state.max_profile_bytes() + state.max_profile_bytes() / 64);
  // What each profile counts is its JSON text's length, also after purchases.
  state.add_owned_game("b", "duck \"game\"");
  // Quotes are escaped in JSON: duck "game" has 11 characters but takes 13, plus 2 for the
  // enclosing quotes. Serializing each profile afresh shows whether the kept count follows the
  // escaped text.
  for (const auto& stored : state.list_profiles()) {
    EXPECT_EQ(stored.json_bytes, to_json(*stored.profile).size()) << stored.profile->id;
  }
}

TEST(ServerState, AStoredProfileNeverChangesUnderItsReader) {
  ServerState state({});
  state.save_profile(profile("a"));
  // Taken before both changes. It stays empty only if a purchase stores a new profile instead of
  // editing the one already handed out.
  auto held = state.get_profile("a");
  state.add_owned_game("a", "jumpy");
  state.save_profile(profile("a", {"other"}));
  EXPECT_TRUE(held->owned_games.empty());
  EXPECT_EQ(state.get_profile("a")->owned_games, std::vector<std::string>{"other"});
}

TEST(SharedState, CopiesShareOneStateAcrossThreads) {
  SharedState shared(ServerState({}));
  shared.with([](ServerState& state) { state.save_profile(profile("one")); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread holds its own copy of the handle. The lambda is not mutable, so with() must be
    // callable on a const SharedState.
    threads.emplace_back([copy = shared, t] {
      for (int i = 0; i < 100; ++i) {
        copy.with([t, i](ServerState& state) {
          state.add_owned_game("one", std::to_string(t) + "-" + std::to_string(i));
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto games =
      shared.with([](ServerState& state) { return state.get_profile("one")->owned_games; });
  // The 4 threads add 100 names each, such as "2-17", and no two are equal, so none is dropped as
  // already owned. Fewer than 400 would mean a lost update.
  EXPECT_EQ(games.size(), 400u);
}

}  // namespace
}  // namespace tovaro::server
