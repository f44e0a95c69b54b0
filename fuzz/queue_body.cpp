// The bodies of the queue and settings routes (POST /api/profiles/:id/queue, .../settings and
// the host's POST /api/host/queue/:game/move), each then applied as the server would: the
// first byte picks the body, the rest is the body. Whatever it says, an edit keeps the played
// entries, adds at most one entry and never lets the queue pass its limit, and a setting that
// passes the check fits its declared kind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "json_body.hpp"
#include "queue.hpp"

using namespace tovaro::server;
namespace protocol = tovaro::protocol;

namespace {

const protocol::PartySnapshot& party() {
  static const protocol::PartySnapshot party = [] {
    protocol::PartySnapshot p;
    for (const char* id : {"jumpy", "crumb-kart", "orbit-bakery", "tidepool-tennis"}) {
      p.library.push_back({.id = protocol::GameId(id), .title = id});
    }
    p.playlist.entries = {{protocol::GameId("jumpy"), "jumpy"},
                          {protocol::GameId("crumb-kart"), "crumb-kart"},
                          {protocol::GameId("orbit-bakery"), "orbit-bakery"}};
    p.playlist.current = 0;
    p.settings.push_back(
        {protocol::GameId("jumpy"),
         {{"friendly_fire", "Friendly fire", {}, protocol::ToggleSetting{false}},
          {"rounds", "Rounds", {}, protocol::NumberSetting{3, 1, 10}},
          {"arena", "Arena", {}, protocol::ChoiceSetting{"Rooftops", {"Rooftops", "Sky docks"}}}},
         {}});
    return p;
  }();
  return party;
}

void check_edit(const QueueEdit& edit) {
  const auto& before = party().playlist;
  QueueCredits credits;
  credits.added_by[protocol::GameId("crumb-kart")] = protocol::PlayerId{};
  auto after = apply_queue_edit(before, party().library, credits, edit);
  if (!after) return;
  if (after->empty() || after->front() != before.entries.front()) std::abort();
  if (after->size() > before.entries.size() + 1) std::abort();
  if (after->size() - first_waiting(before) > max_queue_entries) std::abort();
}

struct Fits {
  const protocol::SettingValue& value;
  bool operator()(const protocol::ToggleSetting&) const {
    return std::holds_alternative<bool>(value);
  }
  bool operator()(const protocol::NumberSetting& n) const {
    const auto* v = std::get_if<std::int64_t>(&value);
    return v && *v >= n.min && *v <= n.max;
  }
  bool operator()(const protocol::ChoiceSetting&) const {
    return std::holds_alternative<std::string>(value);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto game = read_json_body(body, read_queue_request)) {
        check_edit(AddToQueue{*game, protocol::PlayerId{}});
        check_edit(TakeOutOfQueue{*game, protocol::PlayerId{}});
      }
      break;
    case 1:
      if (auto change = read_json_body(body, read_setting_request)) {
        if (!check_setting(party().settings, *change)) {
          const auto& declared_settings = party().settings.front().specs;
          auto declared =
              std::ranges::find(declared_settings, change->key, &protocol::SettingSpec::key);
          if (declared == declared_settings.end() ||
              !std::visit(Fits{change->value}, declared->kind))
            std::abort();
        }
      }
      break;
    default:
      if (auto up = read_json_body(body, read_move_request)) {
        check_edit(MoveInQueue{protocol::GameId("orbit-bakery"), *up});
      }
      break;
  }
  return 0;
}
