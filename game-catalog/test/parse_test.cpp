/*
 * Feeds JSON text to parse_entry and checks either the filled-in entry or the error with its
 * position. One full and one minimal entry serve as fixed inputs; the refusal cases each edit the
 * minimal one, so its exact spacing and line break decide the expected columns. Values are checked
 * here for type and range only: the full entry has a two-letter sha256, which parses without
 * complaint.
 */
#include <tovaro/game_catalog/parse.hpp>

#include <gtest/gtest.h>

namespace tovaro::game_catalog {
namespace {

// Several values sit on a limit or in an awkward order on purpose. 255 and 4294967295 are the
// largest players and match_minutes values accepted; the refusal cases use 256 and 4294967296. The
// links and downloads are written out of alphabetical order to show that they come back sorted. In
// a raw string the emoji escapes reach the parser as they stand, so it has to join the surrogate
// pair itself.
constexpr std::string_view full_entry = R"({
  "$schema": "../schema.json",
  "id": "rocket-rally",
  "title": "Rocket Rally",
  "tagline": "Cars, but rockets.",
  "developer": "Little Engine Co",
  "players": {"min": 1, "max": 255, "best": 4},
  "match_minutes": 4294967295,
  "price": "pay_what_you_want",
  "integration": {"level": "certified", "protocol": 2, "certified_with": "daemon 0.9"},
  "requirements": {"disk_mb": 800, "ram_mb": 2048, "cpu": "any", "gpu": "GL 3.3"},
  "cover": "https://example.com/cover.png",
  "emoji": "\ud83d\ude80",
  "color": "#ff8800",
  "tags": ["racing", "chaos"],
  "links": {"zine": "https://zine.example.com", "about": "https://example.com"},
  "downloads": {
    "mac": {"url": "https://example.com/rr-mac.zip", "sha256": "ab", "entrypoint": "RR.app"},
    "linux": {"url": "https://example.com/rr.tar.gz", "sha256": "cd", "size_mb": 700}
  },
  "bundled": "since 0.1"
})";

TEST(ParseEntry, ReadsEveryField) {
  auto entry = parse_entry(full_entry);
  // Must be an ASSERT, since the lines below dereference entry. The message is evaluated only on
  // failure, when error() exists.
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(entry->schema, "../schema.json");
  EXPECT_EQ(entry->id, "rocket-rally");
  EXPECT_EQ(entry->title, "Rocket Rally");
  EXPECT_EQ(entry->tagline, "Cars, but rockets.");
  EXPECT_EQ(entry->developer, "Little Engine Co");
  EXPECT_EQ(entry->players.min, 1);
  EXPECT_EQ(entry->players.max, 255);
  EXPECT_EQ(entry->players.best, 4);
  EXPECT_EQ(entry->match_minutes, 4294967295u);
  EXPECT_EQ(entry->price, Price::pay_what_you_want);
  EXPECT_EQ(entry->integration.level, IntegrationLevel::certified);
  EXPECT_EQ(entry->integration.protocol, 2u);
  EXPECT_EQ(entry->integration.certified_with, "daemon 0.9");
  ASSERT_TRUE(entry->requirements);
  EXPECT_EQ(entry->requirements->disk_mb, 800u);
  EXPECT_EQ(entry->requirements->ram_mb, 2048u);
  EXPECT_EQ(entry->requirements->cpu, "any");
  EXPECT_EQ(entry->requirements->gpu, "GL 3.3");
  EXPECT_EQ(entry->cover, "https://example.com/cover.png");
  // The pair d83d, de80 combines as 0x10000 + 0x3d * 0x400 + 0x280 = 0x1f680.
  EXPECT_EQ(entry->emoji, "\U0001F680");
  EXPECT_EQ(entry->color, "#ff8800");
  EXPECT_EQ(entry->tags, (std::vector<std::string>{"racing", "chaos"}));
  EXPECT_EQ(entry->bundled, "since 0.1");

  // Collects the keys in iteration order, so the comparison fails if they come in the order of the
  // text, zine before about.
  std::vector<std::string> link_keys;
  for (const auto& [key, url] : entry->links) link_keys.push_back(key);
  EXPECT_EQ(link_keys, (std::vector<std::string>{"about", "zine"}));
  std::vector<std::string> platforms;
  for (const auto& [key, download] : entry->downloads) platforms.push_back(key);
  EXPECT_EQ(platforms, (std::vector<std::string>{"linux", "mac"}));
  const Download& linux_download = entry->downloads.at("linux");
  EXPECT_EQ(linux_download.url, "https://example.com/rr.tar.gz");
  EXPECT_EQ(linux_download.sha256, "cd");
  EXPECT_EQ(linux_download.size_mb, 700u);
  // The linux download leaves entrypoint out while the mac one has it, so a value carried over
  // from one download to the other would show up here.
  EXPECT_EQ(linux_download.entrypoint, std::nullopt);
  EXPECT_EQ(entry->downloads.at("mac").entrypoint, "RR.app");
}

// The line break and the eight spaces after it are part of the JSON. Changing any spacing here
// shifts the columns that the refusal cases expect.
constexpr std::string_view minimal_entry =
    R"({"id": "x", "title": "X", "players": {"min": 1, "max": 2}, "price": "free",
        "integration": {"level": "planned"}})";

TEST(ParseEntry, LeftOutFieldsAreEmptyOrDefault) {
  auto entry = parse_entry(minimal_entry);
  ASSERT_TRUE(entry) << entry.error().message();
  // One expectation covers the optional fields together, so a failure does not say which of them
  // was set.
  EXPECT_FALSE(entry->schema || entry->tagline || entry->developer || entry->match_minutes ||
               entry->requirements || entry->cover || entry->emoji || entry->color ||
               entry->bundled || entry->players.best || entry->integration.protocol ||
               entry->integration.certified_with);
  EXPECT_TRUE(entry->tags.empty());
  EXPECT_TRUE(entry->links.empty());
  EXPECT_TRUE(entry->downloads.empty());
}

// For these fields null means the same as leaving the key out. That does not hold for tags and
// links, whose null is refused in the cases further down.
TEST(ParseEntry, OptionalFieldsMayBeNull) {
  auto entry = parse_entry(
      R"({"$schema": null, "id": "x", "title": "X", "tagline": null, "developer": null,
          "players": {"min": 1, "max": 2, "best": null}, "match_minutes": null,
          "price": "free", "integration": {"level": "adapter", "protocol": null,
          "certified_with": null}, "requirements": null, "cover": null, "emoji": null,
          "color": null, "bundled": null})");
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_FALSE(entry->tagline || entry->players.best || entry->requirements || entry->bundled);
}

TEST(ParseEntry, PriceInItsOneKeyObjectForm) {
  for (const auto& [text, price] : std::vector<std::pair<std::string, Price>>{
           {R"({"paid": null})", Price::paid},
           {R"({"free": null})", Price::free},
           {R"({"pay_what_you_want": null})", Price::pay_what_you_want}}) {
    std::string json(minimal_entry);
    // The length 6 counts the quotes around free, so the whole JSON string gives way to an object.
    json.replace(json.find(R"("free")"), 6, text);
    auto entry = parse_entry(json);
    ASSERT_TRUE(entry) << text << ": " << entry.error().message();
    EXPECT_EQ(entry->price, price) << text;
  }
}

// Each case replaces one piece of the minimal entry; the error must name what is wrong and
// where it is.
struct Refusal {
  // Becomes the last part of the test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  // The first match in the minimal entry is replaced, so the piece must be long enough to hit the
  // intended place. An empty replacement removes it.
  std::string_view from;
  std::string_view to;
  std::string expected;  // the error text up to " at line"
  json::Position where;

  // GoogleTest finds this function by argument lookup and prints the case name with it instead of
  // the raw bytes of the struct.
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

class ParseRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(ParseRefusals, NamesWhatIsWrongAndWhere) {
  const Refusal& refusal = GetParam();
  std::string json(minimal_entry);
  const auto at = json.find(refusal.from);
  // Stops the test if the piece is not in the minimal entry, because replace would throw on npos.
  ASSERT_NE(at, std::string::npos);
  json.replace(at, refusal.from.size(), refusal.to);
  auto entry = parse_entry(json);
  ASSERT_FALSE(entry) << json;
  const std::string message = entry.error().message();
  // Cuts the message at the position text, so wording and position are compared separately. A
  // message without that text is compared whole.
  EXPECT_EQ(message.substr(0, message.find(" at line")), refusal.expected) << json;
  EXPECT_EQ(entry.error().where.line, refusal.where.line) << message;
  EXPECT_EQ(entry.error().where.column, refusal.where.column) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ParseRefusals,
    testing::Values(
        Refusal{"UnknownKey",
                R"("title": "X")",
                R"("title": "X", "colour": "red")",
                "unknown field `colour`",
                {1, 27}},
        Refusal{"UnknownKeyInNestedObject",
                R"("max": 2)",
                R"("max": 2, "most": 3)",
                "unknown field `most`",
                {1, 59}},
        Refusal{"RepeatedKey",
                R"("title": "X")",
                R"("title": "X", "title": "Y")",
                "duplicate field `title`",
                {1, 27}},
        Refusal{"RepeatedLinkKey",
                R"("price")",
                R"("links": {"a": "https://a", "a": "https://b"}, "price")",
                "duplicate key `a` in `links`",
                {1, 88}},
        Refusal{"MissingRequiredField", R"("title": "X", )", "", "missing field `title`", {1, 1}},
        Refusal{"RequiredFieldNull",
                R"("title": "X")",
                R"("title": null)",
                "invalid type for `title`: expected a string, found null",
                {1, 22}},
        Refusal{"TagsNull",
                R"("price")",
                R"("tags": null, "price")",
                "invalid type for `tags`: expected an array, found null",
                {1, 68}},
        Refusal{"LinksNull",
                R"("price")",
                R"("links": null, "price")",
                "invalid type for `links`: expected an object, found null",
                {1, 69}},
        Refusal{"TagNotText",
                R"("price")",
                R"("tags": ["a", 2], "price")",
                "invalid type for `tags[1]`: expected a string, found an integer",
                {1, 74}},
        Refusal{"MinOf300",
                R"("min": 1)",
                R"("min": 300)",
                "invalid value for `players.min`: 300 is out of range 0..=255",
                {1, 46}},
        Refusal{"MaxOfMinusOne",
                R"("max": 2)",
                R"("max": -1)",
                "invalid value for `players.max`: -1 is out of range 0..=255",
                {1, 56}},
        Refusal{"BestOf256",
                R"("max": 2)",
                R"("max": 2, "best": 256)",
                "invalid value for `players.best`: 256 is out of range 0..=255",
                {1, 67}},
        Refusal{"MatchMinutesPast32Bits",
                R"("price")",
                R"("match_minutes": 4294967296, "price")",
                "invalid value for `match_minutes`: 4294967296 is out of range 0..=4294967295",
                {1, 77}},
        Refusal{"FractionalCount",
                R"("min": 1)",
                R"("min": 1.5)",
                "invalid type for `players.min`: expected an unsigned integer, found a number",
                {1, 46}},
        Refusal{"UnknownPrice",
                R"("free")",
                R"("cheap")",
                "unknown variant `cheap` for `price`, expected one of `free`, "
                "`pay_what_you_want`, `paid`",
                {1, 69}},
        Refusal{"PriceObjectWithValue",
                R"("free")",
                R"({"paid": 5})",
                "invalid type for `price.paid`: expected null, found an integer",
                {1, 78}},
        Refusal{"PriceObjectWithTwoKeys",
                R"("free")",
                R"({"paid": null, "free": null})",
                "invalid value for `price`: an object price must have exactly one key, found 2",
                {1, 69}},
        Refusal{"UnknownLevel",
                R"("planned")",
                R"("shipped")",
                "unknown variant `shipped` for `integration.level`, expected one of "
                "`certified`, `integrated`, `adapter`, `planned`",
                {2, 34}},
        Refusal{"DownloadWithoutSha",
                R"("price")",
                R"("downloads": {"linux": {"url": "https://a"}}, "price")",
                "missing field `sha256`",
                {1, 83}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Only whitespace may follow the closing brace. The last check guards the other side: a parser
// that refused everything after the object would fail it.
TEST(ParseEntry, RefusesTrailingContentAndSecondObject) {
  EXPECT_FALSE(parse_entry(std::string(minimal_entry) + " {}"));
  EXPECT_FALSE(parse_entry(std::string(minimal_entry) + "x"));
  EXPECT_TRUE(parse_entry(std::string(minimal_entry) + " \n\t "));
}

TEST(ParseEntry, RefusesWhatIsNotAnObject) {
  // The leading space moves the array to column 2, which shows that the position is that of the
  // value and not the start of the text.
  auto entry = parse_entry(" [1]");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message(),
            "a catalog entry must be an object, found an array at line 1, column 2");
}

}  // namespace
}  // namespace tovaro::game_catalog
