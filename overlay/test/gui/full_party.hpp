#pragma once
// A party with every kind of seat, session and badge, in the daemon's JSON form. Shared by the
// GUI tests and the window benchmark.

#include <string_view>

namespace tovaro::overlay::ui {

inline constexpr std::string_view ana_id = "00000000-0000-4000-8000-000000000001";
inline constexpr std::string_view bo_id = "00000000-0000-4000-8000-000000000002";

// Four seats of every kind (Ana with a drawn face, its first twelve rows given, Bo with none),
// a finished game with its vote open and a warm game, and a library of eight games with every
// badge. The literal is cut into lines; the compiler joins the pieces.
inline constexpr std::string_view full_party_json =
    R"({
  "players": [
    {"id": "00000000-0000-4000-8000-000000000001", "name": "Ana", "color": "#ffc0cb",
)"
    R"(     "avatar": "{\"v\":1,\"w\":16,\"h\":16,\"px\":[)"
    R"(\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",)"
    R"(\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",)"
    R"(\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",)"
    R"(\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",)"
    R"(\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",)"
    R"(\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",\"#8b4513\",)"
    R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
    R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
    R"(null,null,null,null,\"#1a1a1a\",\"#1a1a1a\",null,null,)"
    R"(null,null,\"#1a1a1a\",\"#1a1a1a\",null,null,null,null,)"
    R"(null,null,null,null,\"#1a1a1a\",\"#1a1a1a\",null,null,)"
    R"(null,null,\"#1a1a1a\",\"#1a1a1a\",null,null,null,null,)"
    R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
    R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
    R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
    R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
    R"(null,null,null,null,\"#1a1a1a\",\"#1a1a1a\",\"#1a1a1a\",\"#1a1a1a\",)"
    R"(\"#1a1a1a\",\"#1a1a1a\",\"#1a1a1a\",\"#1a1a1a\",null,null,null,null]}"},)"
    R"(    {"id": "00000000-0000-4000-8000-000000000002", "name": "Bo", "color": "#7ddf64"},
    {"id": "00000000-0000-4000-8000-000000000003", "name": "Zoë"}
  ],
  "seats": [
    {"index": 0, "occupant": {"kind": "local", "player_id": "00000000-0000-4000-8000-000000000001"}},
    {"index": 1, "occupant": {"kind": "remote", "player_id": "00000000-0000-4000-8000-000000000002"}},
    {"index": 2, "occupant": {"kind": "ai"}},
    {"index": 3, "occupant": {"kind": "empty"}}
  ],
  "playlist": {"entries": []},
  "active_session": {"id": "10000000-0000-4000-8000-000000000001", "game": "jumpy", "phase": "finished"},
  "warm_session": {"id": "10000000-0000-4000-8000-000000000002", "game": "duck-game", "phase": "ready"},
  "history": ["jumpy"],
  "vote": {"open": true, "positions": []},
  "library": [
    {"id": "jumpy", "title": "Jumpy"},
    {"id": "duck-game", "title": "Duck Game"},
    {"id": "pixel-pals", "title": "Pixel Pals"},
    {"id": "sky-racers", "title": "Sky Racers"},
    {"id": "lava-floor", "title": "Lava Floor"},
    {"id": "ghost-tag", "title": "Ghost Tag"},
    {"id": "moon-bowling", "title": "Moon Bowling"},
    {"id": "quiz-club", "title": "Quiz Club: Édition Spéciale"}
  ],
  "connected_games": ["jumpy", "duck-game", "pixel-pals"]
})";

}  // namespace tovaro::overlay::ui
