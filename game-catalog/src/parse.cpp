#include <tovaro/game_catalog/parse.hpp>

#include <array>
#include <concepts>
#include <fmt/format.h>
#include <limits>
#include <span>
#include <string>
#include <utility>

namespace tovaro::game_catalog {
namespace {

// The first problem found while reading one entry; every read after it does nothing.
struct Sink {
  std::optional<json::Error> error;

  bool ok() const { return !error; }
  void fail(std::string what, json::Position where) {
    if (!error) error = json::Error{std::move(what), where};
  }
  void wrong_type(const json::Value& value, std::string_view path, std::string_view expected) {
    fail(json::invalid_type(expected, value, path), value.position());
  }
};

// One object's members against its known keys; unknown and repeated keys are refused.
class Fields {
 public:
  Fields(Sink& sink, const json::Value& object, std::span<const std::string_view> keys,
         std::string prefix)
      : sink_(sink), reader_(object, keys, /*refuse_unknown=*/true), prefix_(std::move(prefix)) {
    take_error();
  }

  Sink& sink() { return sink_; }
  std::string path(std::string_view key) const { return prefix_ + std::string(key); }

  // Present and maybe null; missing records an error.
  const json::Value* required(std::string_view key) {
    return sink_.ok() ? checked(reader_.required(key)) : nullptr;
  }
  // Missing and null both give nullptr.
  const json::Value* optional(std::string_view key) {
    return sink_.ok() ? checked(reader_.optional(key)) : nullptr;
  }
  // Missing gives nullptr; a present null is returned, for the reader of the type to refuse.
  const json::Value* present(std::string_view key) {
    return sink_.ok() ? checked(reader_.present(key)) : nullptr;
  }

 private:
  const json::Value* checked(const json::Value* value) {
    take_error();
    return sink_.ok() ? value : nullptr;
  }
  void take_error() {
    if (reader_.error()) sink_.fail(reader_.error()->what, reader_.error()->where);
  }

  Sink& sink_;
  json::ObjectReader reader_;
  std::string prefix_;
};

bool expect_object(Sink& sink, const json::Value& value, std::string_view path) {
  if (value.is_object()) return true;
  sink.wrong_type(value, path, "an object");
  return false;
}

void read(Sink& sink, const json::Value& value, std::string_view path, std::string& out) {
  if (value.is_string()) {
    out = value.as_string();
  } else {
    sink.wrong_type(value, path, "a string");
  }
}

template <std::unsigned_integral T>
void read(Sink& sink, const json::Value& value, std::string_view path, T& out) {
  constexpr auto max = std::numeric_limits<T>::max();
  if (!value.is_integer()) {
    sink.wrong_type(value, path, "an unsigned integer");
    return;
  }
  const auto n = value.as_u64();
  if (!n || *n > max) {
    sink.fail(fmt::format("invalid value for `{}`: {} is out of range 0..={}", path,
                          value.number_text(), static_cast<std::uint64_t>(max)),
              value.position());
    return;
  }
  out = static_cast<T>(*n);
}

constexpr std::array<std::pair<std::string_view, Price>, 3> price_names{{
    {"free", Price::free},
    {"pay_what_you_want", Price::pay_what_you_want},
    {"paid", Price::paid},
}};

constexpr std::array<std::pair<std::string_view, IntegrationLevel>, 4> level_names{{
    {"certified", IntegrationLevel::certified},
    {"integrated", IntegrationLevel::integrated},
    {"adapter", IntegrationLevel::adapter},
    {"planned", IntegrationLevel::planned},
}};

template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<std::string_view, E>, N>& names,
                        std::string_view name) {
  for (const auto& [text, value] : names) {
    if (text == name) return value;
  }
  return std::nullopt;
}

template <typename E, std::size_t N>
std::string unknown_variant(const std::array<std::pair<std::string_view, E>, N>& names,
                            std::string_view path, std::string_view name) {
  std::string out = fmt::format("unknown variant `{}` for `{}`, expected one of ", name, path);
  for (std::size_t i = 0; i < N; ++i) {
    out += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i].first);
  }
  return out;
}

template <typename E, std::size_t N>
void read_variant(Sink& sink, const json::Value& value, std::string_view path,
                  const std::array<std::pair<std::string_view, E>, N>& names, E& out) {
  if (!value.is_string()) {
    sink.wrong_type(value, path, "a string");
  } else if (auto known = lookup(names, value.as_string())) {
    out = *known;
  } else {
    sink.fail(unknown_variant(names, path, value.as_string()), value.position());
  }
}

void read(Sink& sink, const json::Value& value, std::string_view path, IntegrationLevel& out) {
  read_variant(sink, value, path, level_names, out);
}

// A price name, or the same name as the one key of an object whose value is null.
void read(Sink& sink, const json::Value& value, std::string_view path, Price& out) {
  if (!value.is_object()) {
    if (value.is_string()) {
      read_variant(sink, value, path, price_names, out);
    } else {
      sink.wrong_type(value, path, "a price name");
    }
    return;
  }
  const auto members = value.members();
  if (members.size() != 1) {
    sink.fail(fmt::format("invalid value for `{}`: an object price must have exactly one key, "
                          "found {}",
                          path, members.size()),
              value.position());
    return;
  }
  const json::Member& only = members.front();
  const auto known = lookup(price_names, only.key);
  if (!known) {
    sink.fail(unknown_variant(price_names, path, only.key), only.key_position);
  } else if (!only.value.is_null()) {
    sink.wrong_type(only.value, fmt::format("{}.{}", path, only.key), "null");
  } else {
    out = *known;
  }
}

void read(Sink& sink, const json::Value& value, std::string_view path,
          std::vector<std::string>& out) {
  if (!value.is_array()) {
    sink.wrong_type(value, path, "an array");
    return;
  }
  std::size_t index = 0;
  for (const json::Value& item : value.items()) {
    std::string text;
    read(sink, item, fmt::format("{}[{}]", path, index++), text);
    if (!sink.ok()) return;
    out.push_back(std::move(text));
  }
}

void read(Sink& sink, const json::Value& value, std::string_view path, Players& out);
void read(Sink& sink, const json::Value& value, std::string_view path, Integration& out);
void read(Sink& sink, const json::Value& value, std::string_view path, Requirements& out);
void read(Sink& sink, const json::Value& value, std::string_view path, Download& out);

// A map with free keys: any key, each only once.
template <typename T>
void read(Sink& sink, const json::Value& value, std::string_view path,
          std::map<std::string, T>& out) {
  if (!expect_object(sink, value, path)) return;
  for (const json::Member& member : value.members()) {
    if (out.contains(member.key)) {
      sink.fail(fmt::format("duplicate key `{}` in `{}`", member.key, path), member.key_position);
      return;
    }
    T item{};
    read(sink, member.value, fmt::format("{}.{}", path, member.key), item);
    if (!sink.ok()) return;
    out.emplace(member.key, std::move(item));
  }
}

template <typename T>
void required(Fields& fields, std::string_view key, T& out) {
  if (const json::Value* value = fields.required(key))
    read(fields.sink(), *value, fields.path(key), out);
}

template <typename T>
void optional(Fields& fields, std::string_view key, std::optional<T>& out) {
  if (const json::Value* value = fields.optional(key)) {
    T item{};
    read(fields.sink(), *value, fields.path(key), item);
    if (fields.sink().ok()) out = std::move(item);
  }
}

// Fields with an empty default: may be left out, but not null.
template <typename T>
void defaulted(Fields& fields, std::string_view key, T& out) {
  if (const json::Value* value = fields.present(key))
    read(fields.sink(), *value, fields.path(key), out);
}

void read(Sink& sink, const json::Value& value, std::string_view path, Players& out) {
  static constexpr std::array<std::string_view, 3> keys{"min", "max", "best"};
  if (!expect_object(sink, value, path)) return;
  Fields fields(sink, value, keys, std::string(path) + ".");
  required(fields, "min", out.min);
  required(fields, "max", out.max);
  optional(fields, "best", out.best);
}

void read(Sink& sink, const json::Value& value, std::string_view path, Integration& out) {
  static constexpr std::array<std::string_view, 3> keys{"level", "protocol", "certified_with"};
  if (!expect_object(sink, value, path)) return;
  Fields fields(sink, value, keys, std::string(path) + ".");
  required(fields, "level", out.level);
  optional(fields, "protocol", out.protocol);
  optional(fields, "certified_with", out.certified_with);
}

void read(Sink& sink, const json::Value& value, std::string_view path, Requirements& out) {
  static constexpr std::array<std::string_view, 4> keys{"disk_mb", "ram_mb", "cpu", "gpu"};
  if (!expect_object(sink, value, path)) return;
  Fields fields(sink, value, keys, std::string(path) + ".");
  optional(fields, "disk_mb", out.disk_mb);
  optional(fields, "ram_mb", out.ram_mb);
  optional(fields, "cpu", out.cpu);
  optional(fields, "gpu", out.gpu);
}

void read(Sink& sink, const json::Value& value, std::string_view path, Download& out) {
  static constexpr std::array<std::string_view, 4> keys{"url", "sha256", "size_mb", "entrypoint"};
  if (!expect_object(sink, value, path)) return;
  Fields fields(sink, value, keys, std::string(path) + ".");
  required(fields, "url", out.url);
  required(fields, "sha256", out.sha256);
  optional(fields, "size_mb", out.size_mb);
  optional(fields, "entrypoint", out.entrypoint);
}

void read(Sink& sink, const json::Value& value, CatalogEntry& out) {
  static constexpr std::array<std::string_view, 17> keys{
      "$schema",       "id",    "title",       "tagline",      "developer", "players",
      "match_minutes", "price", "integration", "requirements", "cover",     "emoji",
      "color",         "tags",  "links",       "downloads",    "bundled"};
  if (!value.is_object()) {
    sink.fail(
        fmt::format("a catalog entry must be an object, found {}", json::describe(value.kind())),
        value.position());
    return;
  }
  Fields fields(sink, value, keys, "");
  optional(fields, "$schema", out.schema);
  required(fields, "id", out.id);
  required(fields, "title", out.title);
  optional(fields, "tagline", out.tagline);
  optional(fields, "developer", out.developer);
  required(fields, "players", out.players);
  optional(fields, "match_minutes", out.match_minutes);
  required(fields, "price", out.price);
  required(fields, "integration", out.integration);
  optional(fields, "requirements", out.requirements);
  optional(fields, "cover", out.cover);
  optional(fields, "emoji", out.emoji);
  optional(fields, "color", out.color);
  defaulted(fields, "tags", out.tags);
  defaulted(fields, "links", out.links);
  defaulted(fields, "downloads", out.downloads);
  optional(fields, "bundled", out.bundled);
}

}  // namespace

std::expected<CatalogEntry, json::Error> entry_from_json(const json::Value& value) {
  Sink sink;
  CatalogEntry entry;
  read(sink, value, entry);
  if (sink.error) return std::unexpected(std::move(*sink.error));
  return entry;
}

std::expected<CatalogEntry, json::Error> parse_entry(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return entry_from_json(*value);
}

}  // namespace tovaro::game_catalog
