// Decodes a large "party_state" frame with the protocol decoder and, in the same run, parses
// the same text into nlohmann's plain JSON tree. Prints microseconds per message, MB/s and
// the ratio to the tree parse (below 1.0: the strict typed decode is the cheaper one). The
// generic position-keeping reader `json::parse` (catalog files, HTTP bodies) is shown too.
//
// It also encodes a join_party with a face, against nlohmann dumping the same object.
//
//   build-*/bin/bench-protocol [seconds per contender, default 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <tovaro/json/json.hpp>
#include <tovaro/protocol/messages.hpp>
#include <vector>

namespace {

using ordered = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Draws 32 random hex digits and puts a hyphen before digits 8, 12, 16 and 20, counted from zero,
// which gives the 8-4-4-4-12 layout of 36 characters. The version and variant digits are random
// like the rest.
std::string uuid_text(std::mt19937& random) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += hex[random() % 16];
  }
  return out;
}

std::string colour(std::mt19937& random) {
  char buffer[8];
  // The remainder stays below 0x1000000, so at most six digits are printed and "#", six digits and
  // the terminator exactly fill the 8 bytes. A draw of 255 gives "#0000ff".
  std::snprintf(buffer, sizeof buffer, "#%06x", static_cast<unsigned>(random() % 0x1000000));
  return buffer;
}

// A 16 x 16 face as the studio page writes it: a JSON text held in a string field.
std::string avatar(std::mt19937& random) {
  ordered face = {{"v", 1}, {"w", 16}, {"h", 16}, {"px", ordered::array()}};
  for (int i = 0; i < 256; ++i) {
    // About a third of the 256 pixels become null, so the face mixes nulls with colour strings.
    if (random() % 3 == 0)
      face["px"].push_back(nullptr);
    else
      face["px"].push_back(colour(random));
  }
  // Returns text, not a tree. When the whole frame is dumped, each quote in here is escaped, so
  // decoding the frame also has to undo many escapes.
  return face.dump();
}

// 16 players with faces, 16 seats, 200 library games, 20 settings in 4 games.
std::string large_party_state() {
  // With a fixed seed the frame is identical on each run, which keeps results comparable. Adding,
  // removing or moving a draw changes the random values after it.
  std::mt19937 random(7);
  ordered party;
  std::vector<std::string> ids;
  party["players"] = ordered::array();
  for (int i = 0; i < 16; ++i) {
    ids.push_back(uuid_text(random));
    ordered library = ordered::array();
    // Player 0 owns game-0 to game-4, player 1 game-7 to game-11, and player 15 ends at game-109,
    // so each id also exists in the 200-game library below.
    for (int g = 0; g < 5; ++g) library.push_back("game-" + std::to_string((i * 7 + g) % 200));
    party["players"].push_back({{"id", ids.back()},
                                {"name", "Player " + std::to_string(i) + " \xF0\x9F\x8E\xAE"},
                                {"color", colour(random)},
                                {"avatar", avatar(random)},
                                {"library", library}});
  }
  party["seats"] = ordered::array();
  for (int i = 0; i < 16; ++i) {
    // Seats 3, 7, 11 and 15 are "ai" and carry no player_id; of the others, odd seats are "remote"
    // and even ones "local".
    ordered occupant = i % 4 == 3
                           ? ordered{{"kind", "ai"}}
                           : ordered{{"kind", i % 2 ? "remote" : "local"}, {"player_id", ids[i]}};
    party["seats"].push_back(
        {{"index", i}, {"occupant", occupant}, {"controller", "pad-" + std::to_string(i)}});
  }
  ordered entries = ordered::array();
  for (int i = 0; i < 10; ++i)
    entries.push_back(
        {{"game", "game-" + std::to_string(i)}, {"title", "Game " + std::to_string(i)}});
  // Entry 3, counted from zero, is game-3, the same game as in the active session below.
  party["playlist"] = {{"entries", entries}, {"current", 3}};
  party["active_session"] = {{"id", uuid_text(random)},
                             {"game", "game-3"},
                             {"phase", "running"},
                             {"progress", 100},
                             {"progress_label", "Ready"}};
  party["warm_session"] = nullptr;
  party["history"] = {"game-0", "game-1", "game-2"};
  ordered positions = ordered::array();
  // Two plain strings in braces become a two-element array, [id, option]. nlohmann builds an
  // object from braces only when each element is itself a pair starting with a string.
  for (int i = 0; i < 8; ++i) positions.push_back({ids[i], i % 2 ? "skip" : "next_game"});
  party["vote"] = {{"open", true}, {"positions", positions}};
  party["overlay_open"] = true;
  party["library"] = ordered::array();
  for (int i = 0; i < 200; ++i) {
    const std::string id = "game-" + std::to_string(i);
    party["library"].push_back({{"id", id},
                                {"title", "Game number " + std::to_string(i)},
                                {"tagline", "A party game about things happening fast"},
                                {"cover", "covers/" + id + ".png"},
                                {"color", colour(random)},
                                {"emoji", "\xF0\x9F\x90\xB8"},
                                {"players", "1-8"},
                                {"min_players", 1},
                                {"max_players", 8},
                                {"best_players", 4},
                                {"launch",
                                 {{"command", "/opt/games/" + id + "/run"},
                                  {"args", {"--fullscreen", "--party"}},
                                  {"cwd", "/opt/games/" + id},
                                  {"env", {{"LANG", "en_US.UTF-8"}, {"TOVARO_GAME", id}}}}}});
  }
  party["connected_games"] = {"game-3", "game-4"};
  party["warming"] = {{"game", "game-4"}, {"title", "Game 4"}};
  party["settings"] = ordered::array();
  for (int g = 0; g < 4; ++g) {
    ordered specs = ordered::array();
    ordered values = ordered::object();
    for (int s = 0; s < 5; ++s) {
      const std::string key = "setting-" + std::to_string(s);
      // The five settings of a game come out as toggle, number, choice, toggle, number. Each value
      // differs from its default but stays within its spec: 7 lies in 1 to 99, and "mars" is one
      // of the options.
      if (s % 3 == 0) {
        specs.push_back({{"key", key}, {"label", "Toggle"}, {"kind", "toggle"}, {"default", true}});
        values[key] = false;
      } else if (s % 3 == 1) {
        specs.push_back({{"key", key},
                         {"label", "Rounds"},
                         {"description", "How many rounds"},
                         {"kind", "number"},
                         {"default", 3},
                         {"min", 1},
                         {"max", 99}});
        values[key] = 7;
      } else {
        specs.push_back({{"key", key},
                         {"label", "Map"},
                         {"kind", "choice"},
                         {"default", "moon"},
                         {"options", {"moon", "mars", "venus"}}});
        values[key] = "mars";
      }
    }
    party["settings"].push_back(
        {{"game", "game-" + std::to_string(g)}, {"specs", specs}, {"values", values}});
  }
  // The outermost braces make this an array holding one object; without them it would be the
  // object itself.
  party["installs"] = {{{"game", "game-9"},
                        {"title", "Game 9"},
                        {"state", "downloading"},
                        {"percent", 42},
                        {"label", "12 MB of 30 MB"}}};
  ordered frame = {{"type", "party_state"}, {"party", party}};
  return frame.dump();
}

// Best time per call over `rounds` timed batches of about `seconds / rounds` each.
double best_micros(const std::function<void()>& call, double seconds, int rounds) {
  // Doubling makes a batch long enough for the clock to measure well: a call of 100 us stops at
  // 128 calls, about 12.8 ms. These sizing runs count neither towards the result nor towards
  // `seconds`.
  int batch = 1;
  for (;;) {  // size the batch to about 10 ms
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) call();
    if (Clock::now() - start > std::chrono::milliseconds(10) || batch > (1 << 20)) break;
    batch *= 2;
  }
  double best = 1e300;
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  // Both limits are minimums: the loop goes on until `rounds` batches are done and the deadline
  // has passed, so even zero seconds gives `rounds` measurements. The break below caps it at 1002
  // batches.
  for (int r = 0; r < rounds || Clock::now() < deadline; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) call();
    const std::chrono::duration<double, std::micro> took = Clock::now() - start;
    // The minimum is kept because interruptions by other work only make a batch slower.
    best = std::min(best, took.count() / batch);
    if (r > 1000) break;
  }
  return best;
}

// The name is not owned, and the calls built in main capture its locals by reference, so a row
// must not outlive them.
struct Row {
  const char* name;
  std::function<void()> call;
  double micros = 1e300;
};

// Measures the rows in turns so that all see the same machine load, then prints them with
// their ratio to the first row (the peer).
void measure_and_print(const char* title, std::size_t bytes, std::vector<Row>& rows,
                       double seconds) {
  constexpr int passes = 3;
  for (int pass = 0; pass < passes; ++pass)
    for (Row& row : rows)
      row.micros = std::min(row.micros, best_micros(row.call, seconds / passes, 5));
  const double megabytes = static_cast<double>(bytes) / 1e6;
  std::printf("%s: %zu bytes\n", title, bytes);
  std::printf("  %-46s %12s %10s %8s\n", "", "us/message", "MB/s", "ratio");
  // A megabyte is 10^6 bytes here: 200000 bytes in 400 us print as 500 MB/s. One byte count serves
  // all rows, so they must handle the same message.
  for (const Row& row : rows)
    std::printf("  %-46s %12.2f %10.1f %8.2f\n", row.name, row.micros,
                megabytes / (row.micros / 1e6), row.micros / rows.front().micros);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  namespace protocol = tovaro::protocol;
  // atof gives 0 for text that is no number; the minimum number of batches is then still measured.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const std::string text = large_party_state();

  // Checked up front because the timed row merely adds has_value() to the sink, so a frame
  // rejected early would pass for a fast decode.
  auto decoded = protocol::decode_server_message(text);
  if (!decoded) {
    std::fprintf(stderr, "bench-protocol: the frame does not decode: %s\n",
                 decoded.error().message().c_str());
    return 0;  // a bench never fails a build
  }

  // Volatile writes keep the results in use, so the compiler cannot drop the measured work.
  static volatile std::size_t sink = 0;
  std::vector<Row> decoding = {
      {"nlohmann::json::parse (plain tree, peer)",
       [&] { sink = sink + nlohmann::json::parse(text).size(); }},
      {"decode_server_message (strict, typed)",
       [&] { sink = sink + protocol::decode_server_message(text).has_value(); }},
      {"json::parse (tree with positions)",
       [&] { sink = sink + tovaro::json::parse(text).has_value(); }},
  };
  // The counts in this title are plain text and have to be kept in step with large_party_state by
  // hand.
  measure_and_print("decode party_state (16 players with faces, 16 seats, 200 games, 20 settings)",
                    text.size(), decoding, seconds);

  // The join bridge's largest message: a new player with a face and a library.
  std::mt19937 random(11);
  // The quotes, backslash and emoji in the name make the encoder handle escapes and multi-byte
  // characters as well as plain text.
  const protocol::client::JoinParty join{
      "Ann \"the \\ host\" \xF0\x9F\x8E\xAE",
      3,
      "#ff8800",
      avatar(random),
      {protocol::GameId("jumpy"), protocol::GameId("duck-game")}};
  // ordered_json keeps keys in insertion order, which the text comparison below relies on; plain
  // nlohmann::json would sort them.
  const ordered join_tree = {{"type", "join_party"},   {"name", join.name},
                             {"seat", *join.seat},     {"color", *join.color},
                             {"avatar", *join.avatar}, {"library", {"jumpy", "duck-game"}}};
  const std::string join_text = protocol::to_json(join);
  if (join_text != join_tree.dump()) std::fprintf(stderr, "bench-protocol: texts differ\n");
  // The peer dumps a tree built beforehand, so its time leaves out building the tree, while
  // to_json starts from the typed message.
  std::vector<Row> encoding = {
      {"nlohmann dump of a ready tree (peer)", [&] { sink = sink + join_tree.dump().size(); }},
      {"to_json(ClientMessage)", [&] { sink = sink + protocol::to_json(join).size(); }},
  };
  measure_and_print("encode join_party with a face", join_text.size(), encoding, seconds / 2);
  return 0;
}
