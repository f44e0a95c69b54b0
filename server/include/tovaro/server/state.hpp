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
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include <expected>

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

// A stored profile. It never changes once stored: a save or a purchase stores a new one in
// its place, so a reader holding the pointer needs no lock.
using ProfilePtr = std::shared_ptr<const Profile>;

// What the profile store may hold by default: its profiles' JSON texts together (see
// `ServerState::profile_bytes`); `ServerConfig::max_profile_bytes` sets it for a server.
inline constexpr std::size_t default_max_profile_bytes = 64u << 20;

// A save refused because the profile store would pass its bound.
struct StoreFull {
  std::size_t bound;
};

struct ServerState {
  struct StoredProfile {
    ProfilePtr profile;
    std::size_t json_bytes;  // the length of its JSON text
  };
  // Every profile saved since start-up, keyed by its own id.
  TextMap<StoredProfile> profiles;
  // What the store offers; fixed after start-up.
  std::vector<StoreItem> store;
  // The party player (its UUID) each profile joined as; kept by the join bridge.
  TextMap<boost::uuids::uuid> bound_players;
  // The key of each owned profile: the phone that saved it with that key is the only one that
  // may act for it. A profile without a key is open to every caller.
  TextMap<std::string> profile_keys;
  // Profiles whose joins the host refuses until the server restarts.
  std::unordered_set<std::string, TextHash, std::equal_to<>> kept_out;

  explicit ServerState(std::vector<StoreItem> store_items,
                       std::size_t max_profile_bytes = default_max_profile_bytes);

  // Stores the profile under its own id, replacing any earlier one, unless that would take
  // the store past its bound; a save that does not grow the store always goes through.
  std::expected<ProfilePtr, StoreFull> save_profile(Profile profile);
  // The same, given the length of the profile's JSON text (made by the caller outside the lock).
  std::expected<ProfilePtr, StoreFull> save_profile(Profile profile, std::size_t json_bytes);
  ProfilePtr get_profile(std::string_view id) const;
  // Every profile, in the map's (unspecified) order.
  std::vector<StoredProfile> list_profiles() const;
  // Appends `game_id` to the profile's owned games unless an equal id (exact text) is there;
  // the profile as it now is, or nothing when no profile has that id. Purchases go on when
  // saves no longer do: they may take the store past its bound by a 64th of it.
  std::expected<ProfilePtr, StoreFull> add_owned_game(std::string_view id,
                                                      std::string_view game_id);

  // Whether a request that carries `key` (none: no key) may act for the profile `id`: always
  // for an open or unknown profile, and only with its own key for an owned one.
  bool may_act_for(std::string_view id, const std::optional<std::string>& key) const;
  // Makes `key` the owner of the profile `id` unless it has one already; the key counts
  // towards the store's bound like the profile's text.
  void claim_profile(std::string_view id, std::string key);
  // Whether the player is held by an owned profile other than `profile_id`.
  bool held_by_another_phone(const boost::uuids::uuid& player, std::string_view profile_id) const;

  // What the stored profiles count: the bytes of each one's JSON text, plus a fixed charge per
  // profile for the bookkeeping around it, so that a flood of tiny profiles is bounded too.
  std::size_t profile_bytes() const { return profile_bytes_; }
  std::size_t max_profile_bytes() const { return max_profile_bytes_; }

 private:
  std::size_t profile_bytes_ = 0;
  std::size_t max_profile_bytes_;
};

// What a profile whose JSON text has `json_bytes` bytes counts towards the store's bound.
std::size_t stored_size(std::size_t json_bytes);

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
