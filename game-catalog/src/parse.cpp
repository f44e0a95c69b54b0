/*
 * Builds a CatalogEntry from JSON text, checking shape and types but leaving the catalog's rules
 * to validate. parse_entry parses the text and passes the value to entry_from_json, where one
 * Reader is handed down through entry and the functions for the nested objects. Those functions
 * return plain values and put in a fallback where a read gives nothing; the failure itself stays
 * in the Reader, whose result call at the end decides between entry and error. So a fallback value
 * says nothing about whether the read succeeded.
 */
#include <tovaro/game_catalog/parse.hpp>

#include <array>
#include <fmt/format.h>
#include <span>
#include <string>
#include <tovaro/json/record.hpp>
#include <type_traits>
#include <utility>

namespace tovaro::game_catalog {
namespace {

using json::Presence;
using json::Reader;
using json::Record;
using json::Value;

// Catalog texts name the field's path: "invalid type for `players.min`: ...".
constexpr json::Wording catalog_wording{
    .wrong_type = [](std::string_view path, std::string_view expected,
                     json::Kind found) { return json::invalid_type(expected, found, path); },
    .out_of_range =
        [](std::string_view path, std::string_view written, std::uint64_t max, std::string_view) {
          return fmt::format("invalid value for `{}`: {} is out of range 0..={}", path, written,
                             max);
        },
    .unknown_name =
        [](std::string_view path, std::string_view noun, std::string_view written,
           std::span<const std::string_view> names) {
          return fmt::format("unknown {} `{}` for `{}`, expected one of {}", noun, written, path,
                             json::one_of(names));
        },
    .item_path = [](std::string_view path,
                    std::size_t index) { return fmt::format("{}[{}]", path, index); },
};

// The order must follow the enum Price, since price casts a position in this list to the enum:
// "paid" is at 2, which is Price::paid. A new price needs the same place in both.
constexpr std::array<std::string_view, 3> price_names{"free", "pay_what_you_want", "paid"};
// Listed in the declaration order of IntegrationLevel, which must stay so for a name's position to
// give its level.
constexpr std::array<std::string_view, 4> level_names{"certified", "integrated", "adapter",
                                                      "planned"};
constexpr std::string_view count = "an unsigned integer";

// Every catalog object refuses keys it does not know.
Record fields(Reader& reader, const Value& value, std::span<const std::string_view> keys,
              std::string_view path) {
  return Record(reader, value, json::Fields{keys, json::UnknownKeys::refuse}, path);
}

// Has the signature that map calls for an item, which makes it the item reader for `links`. A
// value that is not a string leaves its failure in the reader.
std::string text(Reader& reader, const Value& value, std::string_view path) {
  return reader.text(value, path).value_or("");
}

// A map with free keys: any key, each only once.
template <class Item>
auto map(Reader& reader, const Value& value, std::string_view path, Item item) {
  // The value type follows from what item returns: std::string with text, Download with download.
  std::map<std::string, std::invoke_result_t<Item&, Reader&, const Value&, std::string_view>> out;
  if (!value.is_object()) {
    reader.wrong_type(value, path, "an object");
    return out;
  }
  for (const json::Member& member : value.members()) {
    if (out.contains(member.key)) {
      reader.fail(fmt::format("duplicate key `{}` in `{}`", member.key, path), member.key_position);
    }
    // Any failure so far ends the walk before the next item is read. For a repeated key this comes
    // before emplace, which would keep the first value and drop the second without a word.
    if (!reader.ok()) break;
    out.emplace(member.key, item(reader, member.value, fmt::format("{}.{}", path, member.key)));
  }
  return out;
}

// A price name, or the same name as the one key of an object whose value is null.
Price price(Reader& reader, const Value& value, std::string_view path) {
  if (value.is_string()) return reader.name<Price>(value, path, price_names).value_or(Price::free);
  if (!value.is_object()) {
    reader.wrong_type(value, path, "a price name");
    return Price::free;
  }
  const auto members = value.members();
  if (members.size() != 1) {
    // Counting the members also refuses a name given twice: {"free": null, "free": null} has two
    // members, although both name the same price.
    reader.fail(fmt::format("invalid value for `{}`: an object price must have exactly one key, "
                            "found {}",
                            path, members.size()),
                value.position());
    return Price::free;
  }
  const json::Member& only = members.front();
  const auto known = reader.lookup(only.key, only.key_position, path, price_names);
  // The value is looked at only when the name is known, so an unknown name is reported as just
  // that. {"paid": 1} fails at the path `price.paid`.
  if (known && !only.value.is_null())
    reader.wrong_type(only.value, fmt::format("{}.{}", path, only.key), "null");
  return static_cast<Price>(known.value_or(0));
}

// The 8-bit type sets the limit: a `max` of 300 is refused as out of range 0..=255. How the three
// numbers relate to each other is left to validate.
Players players(Reader& reader, const Value& value, std::string_view path) {
  static constexpr std::array<std::string_view, 3> keys{"min", "max", "best"};
  auto f = fields(reader, value, keys, path);
  Players out;
  out.min = f.number<std::uint8_t>("min", count).value_or(0);
  out.max = f.number<std::uint8_t>("max", count).value_or(0);
  out.best = f.number<std::uint8_t>("best", count, Presence::optional);
  return out;
}

// A missing `protocol` or `certified_with` is accepted here whatever the level; validate decides
// which levels need them.
Integration integration(Reader& reader, const Value& value, std::string_view path) {
  static constexpr std::array<std::string_view, 3> keys{"level", "protocol", "certified_with"};
  auto f = fields(reader, value, keys, path);
  Integration out;
  out.level = f.name<IntegrationLevel>("level", level_names).value_or(IntegrationLevel::planned);
  out.protocol = f.number<std::uint32_t>("protocol", count, Presence::optional);
  out.certified_with = f.text("certified_with", Presence::optional);
  return out;
}

// Every field may be missing, so `{}` gives a Requirements with nothing set, while leaving out
// `requirements` leaves the optional in the entry itself empty.
Requirements requirements(Reader& reader, const Value& value, std::string_view path) {
  static constexpr std::array<std::string_view, 4> keys{"disk_mb", "ram_mb", "cpu", "gpu"};
  auto f = fields(reader, value, keys, path);
  Requirements out;
  out.disk_mb = f.number<std::uint32_t>("disk_mb", count, Presence::optional);
  out.ram_mb = f.number<std::uint32_t>("ram_mb", count, Presence::optional);
  out.cpu = f.text("cpu", Presence::optional);
  out.gpu = f.text("gpu", Presence::optional);
  return out;
}

// Only presence and type are checked here: a `sha256` of any text gets through to validate, which
// tests the digest, the address and the entrypoint.
Download download(Reader& reader, const Value& value, std::string_view path) {
  static constexpr std::array<std::string_view, 4> keys{"url", "sha256", "size_mb", "entrypoint"};
  auto f = fields(reader, value, keys, path);
  Download out;
  out.url = f.text("url").value_or("");
  out.sha256 = f.text("sha256").value_or("");
  out.size_mb = f.number<std::uint32_t>("size_mb", count, Presence::optional);
  out.entrypoint = f.text("entrypoint", Presence::optional);
  return out;
}

CatalogEntry entry(Reader& reader, const Value& value) {
  static constexpr std::array<std::string_view, 17> keys{
      "$schema",       "id",    "title",       "tagline",      "developer", "players",
      "match_minutes", "price", "integration", "requirements", "cover",     "emoji",
      "color",         "tags",  "links",       "downloads",    "bundled"};
  CatalogEntry out;
  // Checked before a Record is made and with its own message, because the catalog wording names a
  // field's path and the entry as a whole has none.
  if (!value.is_object()) {
    reader.fail(
        fmt::format("a catalog entry must be an object, found {}", json::describe(value.kind())),
        value.position());
    return out;
  }
  auto f = fields(reader, value, keys, "");
  // Being a known key, "$schema" gets past the refusal of unknown ones.
  out.schema = f.text("$schema", Presence::optional);
  out.id = f.text("id").value_or("");
  out.title = f.text("title").value_or("");
  out.tagline = f.text("tagline", Presence::optional);
  out.developer = f.text("developer", Presence::optional);
  out.players = f.read("players", Presence::required, players).value_or(Players{});
  out.match_minutes = f.number<std::uint32_t>("match_minutes", count, Presence::optional);
  out.price = f.read("price", Presence::required, price).value_or(Price::free);
  out.integration = f.read("integration", Presence::required, integration).value_or(Integration{});
  out.requirements = f.read("requirements", Presence::optional, requirements);
  out.cover = f.text("cover", Presence::optional);
  out.emoji = f.text("emoji", Presence::optional);
  out.color = f.text("color", Presence::optional);
  // Left-out `tags` read as nothing and the vector keeps its empty default; `links` and
  // `downloads` below work the same way.
  if (auto tags = f.texts("tags", Presence::defaulted)) out.tags = std::move(*tags);
  auto links = [](Reader& r, const Value& v, std::string_view path) {
    return map(r, v, path, text);
  };
  if (auto read = f.read("links", Presence::defaulted, links)) out.links = std::move(*read);
  auto downloads = [](Reader& r, const Value& v, std::string_view path) {
    return map(r, v, path, download);
  };
  if (auto read = f.read("downloads", Presence::defaulted, downloads))
    out.downloads = std::move(*read);
  out.bundled = f.text("bundled", Presence::optional);
  return out;
}

}  // namespace

std::expected<CatalogEntry, json::Error> entry_from_json(const json::Value& value) {
  Reader reader(catalog_wording);
  auto read = entry(reader, value);
  return reader.result(std::move(read));
}

std::expected<CatalogEntry, json::Error> parse_entry(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return entry_from_json(*value);
}

}  // namespace tovaro::game_catalog
