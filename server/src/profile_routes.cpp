#include "profile_routes.hpp"

#include <array>
#include <memory>
#include <optional>

#include "access.hpp"
#include "json_body.hpp"
#include "request_record.hpp"

namespace tovaro::server {

std::expected<BuyRequest, json::Error> read_buy_request(const json::Value& value) {
  auto game_id = read_text_record(value, "game_id");
  if (!game_id) return std::unexpected(std::move(game_id.error()));
  return BuyRequest{std::move(*game_id)};
}

namespace {

StringResponse store_full_reply(const StoreFull& full) {
  return text_reply(http::status::insufficient_storage,
                    "The profile store is full: its profiles may take " +
                        std::to_string(full.bound) +
                        " bytes of JSON, and this save would pass that");
}

// The JSON array of the profiles, written a piece of at least `piece_bytes` at a time as the
// client takes them, so that a client that reads slowly holds one piece, not the store.
class ProfileArray : public BodySource {
 public:
  static constexpr std::size_t piece_bytes = 64 * 1024;

  explicit ProfileArray(std::vector<ServerState::StoredProfile> profiles)
      : profiles_(std::move(profiles)) {}

  // The array's length: brackets, commas and each profile's JSON text.
  std::size_t size() const {
    std::size_t size = 2 + (profiles_.empty() ? 0 : profiles_.size() - 1);
    for (const auto& stored : profiles_) size += stored.json_bytes;
    return size;
  }

  asio::awaitable<std::optional<std::string>> next() override {
    if (next_ > profiles_.size()) co_return std::nullopt;
    std::string piece;
    if (next_ == 0) piece += '[';
    while (next_ < profiles_.size() && piece.size() < piece_bytes) {
      if (next_ > 0) piece += ',';
      append_json(piece, *profiles_[next_].profile);
      // Let go of the profile once it is written: a save may have replaced it since.
      profiles_[next_].profile.reset();
      ++next_;
    }
    if (next_ == profiles_.size()) {
      piece += ']';
      ++next_;
    }
    co_return piece;
  }

 private:
  std::vector<ServerState::StoredProfile> profiles_;
  std::size_t next_ = 0;
};

}  // namespace

asio::awaitable<Response> list_profiles(RequestContext context) {
  // Only the pointers are taken under the lock; the profiles never change once stored.
  auto profiles = context.state.with([](ServerState& state) { return state.list_profiles(); });
  auto body = std::make_unique<ProfileArray>(std::move(profiles));
  const auto size = body->size();
  auto reply = streamed_reply(http::status::ok, std::move(body));
  reply.set(http::field::content_type, "application/json");
  reply.chunked(false);
  reply.content_length(size);
  co_return reply;
}

asio::awaitable<Response> save_profile(RequestContext context) {
  // The profile's id is in the body, so the key is checked against it once the body is read,
  // in the same hold of the lock as the save.
  auto key = read_phone_key(context.request);
  if (!key) co_return text_reply(http::status::bad_request, std::move(key.error()));
  auto profile = read_json_body(context.body(), read_profile);
  if (!profile) co_return std::move(profile.error());
  auto reply = to_json(*profile);
  // The error: the store's bound when it is full, none when the profile is another phone's.
  auto saved =
      context.state.with([&profile, &key, size = reply.size()](
                             ServerState& state) -> std::expected<void, std::optional<StoreFull>> {
        if (!state.may_act_for(profile->id, *key)) return std::unexpected(std::nullopt);
        auto stored = state.save_profile(std::move(*profile), size);
        if (!stored) return std::unexpected(stored.error());
        if (*key) state.claim_profile((*stored)->id, std::move(**key));
        return {};
      });
  if (!saved && saved.error()) co_return store_full_reply(*saved.error());
  if (!saved) co_return text_reply(http::status::forbidden, std::string(not_your_profile));
  co_return json_reply(std::move(reply));
}

asio::awaitable<Response> get_profile(RequestContext context) {
  auto id = context.param("id");
  auto profile = context.state.with([id](ServerState& state) { return state.get_profile(id); });
  if (!profile) co_return empty_reply(http::status::not_found);
  co_return json_reply(to_json(*profile));
}

asio::awaitable<Response> buy_game(RequestContext context) {
  auto id = context.param("id");
  if (auto refused = refuse_unless_owner(context, id)) co_return std::move(*refused);
  auto request = read_json_body(context.body(), read_buy_request);
  if (!request) co_return std::move(request.error());
  auto profile = context.state.with(
      [id, &request](ServerState& state) { return state.add_owned_game(id, request->game_id); });
  if (!profile) co_return store_full_reply(profile.error());
  if (!*profile) co_return empty_reply(http::status::not_found);
  co_return json_reply(to_json(**profile));
}

asio::awaitable<Response> profile_admission(RequestContext context) {
  auto id = context.param("id");
  if (auto refused = refuse_unless_owner(context, id)) co_return std::move(*refused);
  enum class Admission { unknown, kept_out, welcome };
  auto admission = context.state.with([id](ServerState& state) {
    if (!state.profiles.contains(id)) return Admission::unknown;
    return state.kept_out.contains(id) ? Admission::kept_out : Admission::welcome;
  });
  switch (admission) {
    case Admission::unknown:
      co_return empty_reply(http::status::not_found);
    case Admission::kept_out:
      co_return text_reply(http::status::forbidden, std::string(kept_out_text));
    case Admission::welcome:
      break;
  }
  co_return empty_reply(http::status::no_content);
}

std::shared_ptr<const PreparedReply> store_reply(const SharedState& state) {
  return PreparedReply::make(fixed_reply("application/json", state.store_json()));
}

}  // namespace tovaro::server
