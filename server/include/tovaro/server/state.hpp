#pragma once
// The server's one piece of shared mutable data, and the handle through which every request
// reaches it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "tovaro/server/records.hpp"

namespace tovaro::server {

// Hash for maps keyed by text that are looked up by string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

struct ServerState {
  // Every profile saved since start-up, keyed by its own id.
  TextMap<Profile> profiles;
  // What the store offers; fixed after start-up.
  std::vector<StoreItem> store;
  // The party player (its UUID) each profile joined as; kept by the join bridge.
  TextMap<boost::uuids::uuid> bound_players;

  explicit ServerState(std::vector<StoreItem> store_items);

  // Stores the profile under its own id, replacing any earlier one.
  void save_profile(Profile profile);
  std::optional<Profile> get_profile(std::string_view id) const;
  // Every profile, in the map's (unspecified) order.
  std::vector<Profile> list_profiles() const;
  // Appends `game_id` to the profile's owned games unless an equal id (exact text) is there;
  // the profile as it now is, or nothing when no profile has that id.
  std::optional<Profile> add_owned_game(std::string_view id, std::string_view game_id);
};

// A reference-counted handle on the one `ServerState` and its lock. Copies share the state.
class SharedState {
 public:
  explicit SharedState(ServerState state);

  // Runs `op(ServerState&)` under the lock and returns its result. `op` must do in-memory work
  // only (never wait on the network or files) and return copies, never references into the
  // state.
  template <class Op>
  std::invoke_result_t<Op, ServerState&> with(Op&& op) const {
    std::lock_guard lock(shared_->mutex);
    return std::forward<Op>(op)(shared_->state);
  }

  // The store's JSON array, written once at start-up (the store never changes).
  const std::string& store_json() const { return shared_->store_json; }

 private:
  struct Shared {
    explicit Shared(ServerState initial);
    std::mutex mutex;
    ServerState state;
    const std::string store_json;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tovaro::server
