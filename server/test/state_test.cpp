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
  auto later = profile("a");
  later.username = "later";
  state.save_profile(later);
  EXPECT_EQ(state.list_profiles(), std::vector{later});
  EXPECT_EQ(state.get_profile("a"), later);
  EXPECT_EQ(state.get_profile("b"), std::nullopt);
}

TEST(ServerState, AddingAGameComparesExactText) {
  ServerState state({});
  state.save_profile(profile("a", {"jumpy"}));
  EXPECT_EQ(state.add_owned_game("a", "jumpy")->owned_games, (std::vector<std::string>{"jumpy"}));
  EXPECT_EQ(state.add_owned_game("a", "Jumpy")->owned_games,
            (std::vector<std::string>{"jumpy", "Jumpy"}));
  EXPECT_EQ(state.add_owned_game("missing", "jumpy"), std::nullopt);
  EXPECT_EQ(state.list_profiles().size(), 1u);
}

TEST(SharedState, CopiesShareOneStateAcrossThreads) {
  SharedState shared(ServerState({}));
  shared.with([](ServerState& state) { state.save_profile(profile("one")); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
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
  EXPECT_EQ(games.size(), 400u);
}

}  // namespace
}  // namespace tovaro::server
