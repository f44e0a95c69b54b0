/*
 * Checks parsing, the UTF-8 test, record reading and string writing, mostly through tables of
 * inputs with their expected outcomes. Parser cases pin exact lines and columns as well as
 * results, and refusals are checked for both text and place. Record cases parse a text first and
 * then read it through a `Reader`, so they depend on parsing being right. The writing test closes
 * the circle by parsing its own output.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tovaro/json/json.hpp>
#include <tovaro/json/record.hpp>
#include <tovaro/json/utf8.hpp>

namespace tovaro::json {
namespace {

// Follows a path of array indexes / object keys ("1", "a") from the root.
const Value* at_path(const Value& root, std::initializer_list<std::string_view> path) {
  // An empty path gives the root itself. Steps into an array must be decimal indexes of existing
  // items; a key that an object lacks gives nullptr.
  const Value* v = &root;
  for (std::string_view step : path) {
    if (v->is_array()) {
      v = &v->items()[static_cast<std::size_t>(std::stoul(std::string(step)))];
    } else {
      v = v->find(step);
      if (!v) return nullptr;
    }
  }
  return v;
}

// One text, the path to the value examined, and what is expected there. An empty `number_text`
// means the number's spelling is not compared.
struct Accepted {
  std::string_view text;
  std::initializer_list<std::string_view> path;
  Kind kind;
  std::uint32_t line;
  std::uint32_t column;
  std::string_view number_text = "";
};

TEST(JsonParse, AcceptedTextsKeepKindsAndPositions) {
  // Columns count bytes from 1, so a tab is one column, é two and the emoji four, which puts the 0
  // after the escaped string at column 33. A byte order mark takes no column. Integers stay
  // `Kind::integer` up to the unsigned and down to the signed 64-bit limit; one step further they
  // become `Kind::number` with their digits kept. For a repeated key, `find` gives the first
  // member.
  const Accepted cases[] = {
      {"true", {}, Kind::boolean, 1, 1},
      {"  null ", {}, Kind::null, 1, 3},
      {"[1, \"a\", false]", {"1"}, Kind::string, 1, 5},
      {"[1, \"a\", false]", {"2"}, Kind::boolean, 1, 10},
      {"{\"a\":\n  {\"b\": -12}}", {"a", "b"}, Kind::integer, 2, 9, "-12"},
      {"{\"a\":\r\n\t[ 3.5 ]}", {"a", "0"}, Kind::number, 2, 4, "3.5"},
      {"[18446744073709551615]", {"0"}, Kind::integer, 1, 2, "18446744073709551615"},
      {"[18446744073709551616]", {"0"}, Kind::number, 1, 2, "18446744073709551616"},
      {"[-9223372036854775808]", {"0"}, Kind::integer, 1, 2, "-9223372036854775808"},
      {"[-9223372036854775809]", {"0"}, Kind::number, 1, 2, "-9223372036854775809"},
      {"[1e2, 1E-2]", {"1"}, Kind::number, 1, 7, "1E-2"},
      {"{\"s\":\"caf\xC3\xA9 \\\" \\u00e9 \xF0\x9F\x8E\xAE\",\"n\":0}",
       {"n"},
       Kind::integer,
       1,
       33,
       "0"},
      {"\xEF\xBB\xBF{\"x\":[]}", {"x"}, Kind::array, 1, 6},
      {"{\"a\":1,\"a\":2}", {"a"}, Kind::integer, 1, 6, "1"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse(c.text);
    // Must hold before `*parsed` is used, hence ASSERT; the trace above names the text that
    // failed.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    const Value* v = at_path(*parsed, c.path);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind(), c.kind);
    EXPECT_EQ(v->position().line, c.line);
    EXPECT_EQ(v->position().column, c.column);
    if (!c.number_text.empty()) {
      EXPECT_EQ(v->number_text(), c.number_text);
    }
  }
}

TEST(JsonParse, KeepsValuesExactAndMembersInOrder) {
  auto parsed = parse(
      "{\"big\":18446744073709551615,\"min\":-9223372036854775808,\"s\":\"a\\nb\","
      "\"k\" : 1, \"k\": 2}");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->find("big")->as_u64(), 18446744073709551615ull);
  // The largest unsigned value does not fit the signed type, and below, a negative one does not
  // fit the unsigned type: both give nothing instead of wrapping.
  EXPECT_EQ(parsed->find("big")->as_i64(), std::nullopt);
  EXPECT_EQ(parsed->find("min")->as_i64(), INT64_MIN);
  EXPECT_EQ(parsed->find("min")->as_u64(), std::nullopt);
  EXPECT_EQ(parsed->find("s")->as_string(), "a\nb");
  const auto members = parsed->members();
  // Both `k` members are kept, which is what lets a `Record` notice a key given twice.
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[3].key, "k");
  // Key positions point at the opening quote, not at the colon or the value.
  EXPECT_EQ(members[3].key_position.column, 67u);
  EXPECT_EQ(members[4].key_position.column, 76u);
  EXPECT_EQ(members[4].value.as_i64(), 2);
}

struct Refused {
  std::string_view text;
  std::string_view what;  // a part of the error text
  std::uint32_t line;
  std::uint32_t column;
};

TEST(JsonParse, RefusedTextsSayWhatAndWhere) {
  // One bracket more than the default limit of 128, so the refusal falls on the 129th, at column
  // 129.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  // Most errors point at the character that broke the text: in `[tru]` the bracket at column 5, in
  // `01` the 1, since 0 is already a whole number. Input that ends early is reported one past its
  // last character. An overflowing number is reported at its start, so `1e999` gives column 2. A
  // raw newline inside a string still belongs to the line it ends.
  const Refused cases[] = {
      {"", "unexpected end of input", 1, 1},
      {"{", "unexpected end of input", 1, 2},
      {"{\"a\":1} x", "expected end of input", 1, 9},
      {"{\"a\":1}{}", "expected end of input", 1, 8},
      {"[tru]", "invalid literal", 1, 5},
      {"{\"a\":\n  01}", "unexpected number literal", 2, 4},
      {"[\"a\xC3(\"]", "ill-formed UTF-8", 1, 5},
      {"[\"\xFF\"]", "ill-formed UTF-8", 1, 3},
      {"[\"a\nb\"]", "control character", 1, 4},
      {"{a:1}", "invalid literal", 1, 2},
      {"[1,]", "unexpected ']'", 1, 4},
      {"[1e999]", "number overflow", 1, 2},
      {"// c\n1", "invalid literal", 1, 1},
      {deep, "nesting deeper than 128 levels", 1, 129},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    // Only a part is compared, because the library puts its own details around it.
    EXPECT_NE(parsed.error().what.find(c.what), std::string::npos) << parsed.error().what;
    EXPECT_EQ(parsed.error().where.line, c.line) << parsed.error().message();
    EXPECT_EQ(parsed.error().where.column, c.column) << parsed.error().message();
  }
}

TEST(JsonParse, ErrorTextsAreValidUtf8AndCarryNoLibraryPrefix) {
  // The library's message quotes the bytes it last read, so the stray lead byte would reach the
  // error text if it were not replaced.
  auto parsed = parse("[\"\xC3\x28\"]");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().what.find("[json.exception"), std::string::npos);
  for (char c : parsed.error().what) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_EQ(Error({"missing field `id`", {7, 11}}).message(),
            "missing field `id` at line 7, column 11");
}

TEST(IsUtf8, WellFormedOnly) {
  struct Case {
    std::string_view bytes;
    bool utf8;
  };
  // The two four-byte cases starting with F4 sit on either side of the upper limit: 8F BF BF is
  // the last code point allowed, 90 80 80 the first one past it.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", true},  // é € 🎮
      {"\xF4\x8F\xBF\xBF", true},                        // U+10FFFF
      {"\xC3\x28", false},                               // a lead byte without its follower
      {"\xE2\x82", false},                               // cut short
      {"\xC0\xAF", false},                               // overlong '/'
      {"\xED\xA0\x80", false},                           // a surrogate
      {"\xF4\x90\x80\x80", false},                       // past U+10FFFF
      {"\x80", false},                                   // a lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.utf8) << quoted(c.bytes);
}

TEST(JsonParse, DepthLimitIsConfigurable) {
  // The limit is inclusive: three levels pass under a limit of 3 and four do not. The last line
  // checks the default from its accepted side, at exactly 128.
  EXPECT_TRUE(parse("[[[]]]", {.max_depth = 3}).has_value());
  EXPECT_FALSE(parse("[[[[]]]]", {.max_depth = 3}).has_value());
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')).has_value());
}

// Here `error` is the whole message with its position, compared for equality.
struct ReaderCase {
  std::string_view text;
  Fields fields;
  std::string_view error;  // empty: no error
};

TEST(Record, PresenceRules) {
  // Static because the `Fields` below hold a span over it, and a constexpr span may only point at
  // static storage.
  static constexpr std::array<std::string_view, 3> known = {"id", "name", "library"};
  constexpr Fields lax{known};
  constexpr Fields strict{known, UnknownKeys::refuse};
  constexpr Fields positional{known, UnknownKeys::ignore, true};
  // A repeated key is reported at its second appearance, but a repeated unknown key is ignored
  // like any other unknown one. A missing field has no place of its own, so it is reported where
  // the record starts: column 2 after a leading space. `[1,"a"]` leaves `library` empty without an
  // error, since that field is not asked for.
  const ReaderCase cases[] = {
      {R"({"id":1,"name":"a"})", lax, ""},
      {R"({"id":1,"name":"a","colour":"x"})", lax, ""},
      {"{\"id\":1,\"name\":\"a\",\n   \"colour\":\"x\"}", strict,
       "unknown field `colour` at line 2, column 4"},
      {R"({"id":1,"id":2,"name":"a"})", lax, "duplicate field `id` at line 1, column 9"},
      {R"({"x":1,"x":2,"id":1,"name":"a"})", lax, ""},
      {R"( {"name":"a"})", lax, "missing field `id` at line 1, column 2"},
      {R"({"id":1,"name":3})", lax,
       "invalid type: expected a string, found an integer at line 1, column 16"},
      {R"([1])", lax, "invalid type: expected an object, found an array at line 1, column 1"},
      {R"([1,"a"])", positional, ""},
      {R"([1,"a",[],4])", positional,
       "invalid length 4, expected at most 3 elements at line 1, column 1"},
      {R"( [1])", positional, "missing field `name` at line 1, column 2"},
      {R"({"id":1,"name":"a"})", positional, ""},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.has_value());
    // Named and declared before the reader, which keeps only a pointer to it.
    const Wording wording;
    Reader reader(wording);
    Record record(reader, *parsed, c.fields);
    // Results are dropped and nothing is checked between the reads: the reader keeps the first
    // failure, whether it came from the constructor or from either read.
    record.number<std::uint8_t>("id", "an integer");
    record.text("name");
    if (c.error.empty()) {
      EXPECT_FALSE(reader.error().has_value()) << reader.error()->message();
    } else {
      ASSERT_TRUE(reader.error().has_value());
      EXPECT_EQ(reader.error()->message(), c.error);
    }
  }
}

TEST(Record, OptionalAndPresentTreatNullDifferently) {
  static constexpr std::array<std::string_view, 2> known = {"a", "b"};
  auto parsed = parse(R"({"a":null})");
  ASSERT_TRUE(parsed.has_value());
  const Wording wording;
  Reader reader(wording);
  Record record(reader, *parsed, Fields{known, UnknownKeys::refuse});
  // A null counts as absent for `optional`, while `present` hands the null value over. For `b`,
  // which is not given at all, both return nullptr and no failure is recorded.
  EXPECT_EQ(record.optional("a"), nullptr);
  ASSERT_NE(record.present("a"), nullptr);
  EXPECT_TRUE(record.present("a")->is_null());
  EXPECT_EQ(record.present("b"), nullptr);
  EXPECT_EQ(record.optional("b"), nullptr);
  EXPECT_FALSE(reader.error().has_value());
}

TEST(WriteString, StandardEscapesAndVerbatimUtf8) {
  // The explicit length of 4 is needed because that text begins with a NUL, which would otherwise
  // end it at once. DEL (0x7f) is written as it is; only the control characters below 0x20 are
  // escaped.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAE /", "\"caf\xC3\xA9 \xF0\x9F\x8E\xAE /\""},
  };
  for (const auto& [in, expected] : cases) {
    // The leading x shows that `write_string` appends to its target and does not clear it; it is
    // cut off again before parsing back.
    std::string out = "x";
    write_string(out, in);
    EXPECT_EQ(out, "x" + std::string(expected));
    auto back = parse(out.substr(1));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->as_string(), in);
  }
}

}  // namespace
}  // namespace tovaro::json
