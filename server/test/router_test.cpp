/*
 * Checks what the server decides about a request before any handler runs, and how it reads a
 * profile from a JSON body. Router::plan() gives a Call with a handler and decoded parameters, a
 * finished StringResponse for refusals and preflights, or a PreparedResponse whose bytes were made
 * beforehand. The routing tests look at which of these comes back and never run the handler, so no
 * connection is opened. The later tests compare prepared bytes with serialized ones and hold the
 * body errors to their exact status and wording.
 */
#include <gtest/gtest.h>

#include "json_body.hpp"
#include "profile_routes.hpp"
#include "router.hpp"
#include "store.hpp"

namespace tovaro::server {
namespace {

// Only its address is used: it marks "one of the sample routes" and is never awaited.
asio::awaitable<Response> named(RequestContext) {
  co_return empty_reply(http::status::ok);
}

// 11 is how Beast writes HTTP/1.1. The target goes in as sent, still percent-encoded.
Request request(http::verb method, std::string target) {
  Request r{method, target, 11};
  return r;
}

// No HEAD route is added, so a HEAD request that matches shows that GET routes serve it. All
// routes share one handler, and a test tells them apart by the captured parameter.
Router sample_router() {
  Router router{SharedState{ServerState{default_store()}}};
  router.add(http::verb::get, "/api/profiles", named);
  router.add(http::verb::post, "/api/profiles", named, RouteBody::json);
  router.add(http::verb::get, "/api/profiles/:id", named);
  router.add(http::verb::post, "/api/profiles/:id/buy", named, RouteBody::json);
  router.add(http::verb::get, "/qr", named);
  router.add(http::verb::get, "/qr/:session_id", named);
  return router;
}

struct Matched {
  http::verb method;
  std::string target;
  std::string param;  // the decoded :id or :session_id; empty for none
};

class RouterMatches : public ::testing::TestWithParam<Matched> {};

TEST_P(RouterMatches, CallsTheRouteWithDecodedParameters) {
  const auto& c = GetParam();
  // The router and the request are temporaries, gone before the plan is read, so a Call has to own
  // its parameters.
  auto plan = sample_router().plan(request(c.method, c.target));
  ASSERT_TRUE(std::holds_alternative<Call>(plan)) << c.target;
  const auto& call = std::get<Call>(plan);
  // The fallback is a Call too, so the kind of plan alone does not prove a match; the handler
  // does.
  EXPECT_EQ(call.handler, &named);
  // No sample route has more than one parameter, so looking at the first is enough.
  std::string captured = call.params.items().empty() ? "" : call.params.items()[0].second;
  EXPECT_EQ(captured, c.param);
}

// The path is split before it is decoded: in "x%2Fy" the escaped slash stays inside one segment
// and the parameter becomes "x/y". Decoding first would give one segment too many and miss the
// route. The query string plays no part in the match.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterMatches,
    ::testing::Values(Matched{http::verb::get, "/api/profiles", ""},
                      Matched{http::verb::head, "/api/profiles", ""},
                      Matched{http::verb::get, "/api/profiles?x=1", ""},
                      Matched{http::verb::get, "/api/profiles/a%20b", "a b"},
                      Matched{http::verb::get, "/api/profiles/%F0%9F%A6%98", "\U0001F998"},
                      Matched{http::verb::post, "/api/profiles/x%2Fy/buy", "x/y"},
                      Matched{http::verb::get, "/qr/ABC", "ABC"}));

TEST(Router, UnmatchedPathsGoToTheFallback) {
  auto router = sample_router();
  // A trailing slash makes another path, a parameter does not match an empty segment ("/qr/"), and
  // it takes one segment only ("/api/profiles/a/b").
  for (const auto* target : {"/studio/", "/api/profiles/", "/qr/", "/api/profiles/a/b", "/"}) {
    auto plan = router.plan(request(http::verb::get, target));
    ASSERT_TRUE(std::holds_alternative<Call>(plan)) << target;
    EXPECT_NE(std::get<Call>(plan).handler, &named) << target;
  }
}

TEST(Router, WrongMethodGets405ListingThePathsMethods) {
  auto router = sample_router();
  auto plan = router.plan(request(http::verb::put, "/api/profiles"));
  ASSERT_TRUE(std::holds_alternative<StringResponse>(plan));
  auto& reply = std::get<StringResponse>(plan);
  EXPECT_EQ(reply.result(), http::status::method_not_allowed);
  // Gathers the methods of all routes on the path, and a GET route brings HEAD with it. The buy
  // path has only a POST route, so its list is "POST" alone.
  EXPECT_EQ(reply[http::field::allow], "GET,HEAD,POST");
  EXPECT_TRUE(reply.body().empty());

  plan = router.plan(request(http::verb::get, "/api/profiles/x/buy"));
  EXPECT_EQ(std::get<StringResponse>(plan)[http::field::allow], "POST");
}

TEST(Router, PreflightIsAnsweredForAnyPath) {
  auto router = sample_router();
  // "/nowhere" has no route, so a preflight must be answered without looking for one.
  for (const auto* target : {"/api/profiles", "/nowhere"}) {
    auto preflight = request(http::verb::options, target);
    preflight.set(http::field::access_control_request_method, "PUT");
    auto plan = router.plan(preflight);
    ASSERT_TRUE(std::holds_alternative<StringResponse>(plan));
    // Copied into a Response because add_cors_headers() takes that type; header_of() then reads
    // the header back from it.
    Response reply = std::get<StringResponse>(plan);
    Router::add_cors_headers(reply);
    auto& header = header_of(reply);
    EXPECT_EQ(header.result(), http::status::ok);
    EXPECT_EQ(header[http::field::access_control_allow_methods], "*");
    EXPECT_EQ(header[http::field::access_control_allow_headers], "*");
    EXPECT_EQ(header[http::field::access_control_allow_origin], "*");
    EXPECT_EQ(header[http::field::access_control_expose_headers], "*");
  }
  // Without the preflight header an OPTIONS request is routed like any other.
  auto plan = router.plan(request(http::verb::options, "/api/profiles"));
  // No route is registered for OPTIONS, so the known path answers 405.
  EXPECT_EQ(std::get<StringResponse>(plan).result(), http::status::method_not_allowed);
}

TEST(Router, ParameterThatIsNotUtf8IsAnInvalidUrl) {
  auto router = sample_router();
  struct Case {
    http::verb method;
    const char* target;
  };
  // Three ways to break UTF-8: FF never occurs in it, C3 must be followed by a continuation byte
  // and 28 is none, and ED A0 80 would encode a surrogate. All are refused while planning, so the
  // handler never sees such a parameter.
  for (auto [method, target] : {Case{http::verb::get, "/api/profiles/%FF"},
                                Case{http::verb::post, "/api/profiles/%C3%28/buy"},
                                Case{http::verb::head, "/qr/%ED%A0%80"}}) {
    auto plan = router.plan(request(method, target));
    ASSERT_TRUE(std::holds_alternative<StringResponse>(plan)) << target;
    auto& reply = std::get<StringResponse>(plan);
    EXPECT_EQ(reply.result(), http::status::bad_request);
    EXPECT_TRUE(reply.body().starts_with("Invalid URL: ")) << reply.body();
    EXPECT_EQ(reply[http::field::content_type], "text/plain; charset=utf-8");
  }
}

TEST(Router, CreateRouterRegistersTheProfileAndStoreRoutes) {
  auto router = create_router(SharedState{ServerState{default_store()}});
  struct Expected {
    http::verb method;
    const char* target;
    Handler handler;
  };
  // The real handlers are compared by address, so a path wired to the wrong function fails even
  // though it matches.
  for (auto [method, target, handler] : {
           Expected{http::verb::get, "/api/profiles", list_profiles},
           Expected{http::verb::post, "/api/profiles", save_profile},
           Expected{http::verb::get, "/api/profiles/x", get_profile},
           Expected{http::verb::post, "/api/profiles/x/buy", buy_game},
       }) {
    auto plan = router.plan(request(method, target));
    ASSERT_TRUE(std::holds_alternative<Call>(plan)) << target;
    EXPECT_EQ(std::get<Call>(plan).handler, handler) << target;
  }
  // The store and the studio page are answered with bytes made once.
  for (auto [target, type] : {std::pair{"/api/store", "application/json"},
                              std::pair{"/studio", "text/html; charset=utf-8"},
                              std::pair{"/mobile", "text/html; charset=utf-8"},
                              std::pair{"/session/ABC", "text/html; charset=utf-8"}}) {
    auto plan = router.plan(request(http::verb::get, target));
    ASSERT_TRUE(std::holds_alternative<PreparedResponse>(plan)) << target;
    EXPECT_EQ(std::get<PreparedResponse>(plan).reply->header()[http::field::content_type], type);
  }
  // The plan for HEAD still holds the full body; leaving it out is decided when the reply is
  // written, by the `header_only` argument of buffers().
  auto store = router.plan(request(http::verb::head, "/api/store"));
  ASSERT_TRUE(std::holds_alternative<PreparedResponse>(store));
  EXPECT_EQ(std::get<PreparedResponse>(store).reply->body(), router.state().store_json());
}

// A prepared reply sends the very bytes Beast's serializer would, for each fate of the
// connection and for HEAD.
TEST(PreparedReply, SendsWhatTheSerializerWould) {
  const std::string body = R"([{"id":"jumpy"}])";
  for (bool keep_open : {true, false}) {
    for (bool header_only : {false, true}) {
      auto prepared = PreparedReply::make(json_reply(body));
      std::string sent;
      // The pieces are joined because only the byte sequence matters, not how it is divided.
      for (auto piece : prepared->buffers(keep_open, header_only)) {
        sent.append(static_cast<const char*>(piece.data()), piece.size());
      }
      Response expected = json_reply(body);
      // The prepared reply gets no such call in this test, so make() must have put the CORS
      // headers in by itself.
      Router::add_cors_headers(expected);
      auto& message = std::get<StringResponse>(expected);
      message.keep_alive(keep_open);
      std::string wanted = header_text(message.base());
      // HEAD gets the same header as GET and only the body is dropped.
      if (!header_only) wanted += body;
      EXPECT_EQ(sent, wanted) << keep_open << header_only;
    }
  }
}

// Letter case, surrounding spaces and parameters such as the charset are ignored. A "+json" suffix
// needs a name before it, so "application/+json" is refused, and "text/json" does not count as
// JSON.
TEST(JsonMediaType, AcceptsJsonAndPlusJsonOnly) {
  for (const auto* yes : {"application/json", "application/json; charset=utf-8", "Application/JSON",
                          "application/vnd.api+json", " application/json "}) {
    EXPECT_TRUE(is_json_media_type(yes)) << yes;
  }
  for (const auto* no : {"", "text/json", "text/plain", "application/jsonx", "application/+json",
                         "application/x-www-form-urlencoded", "json"}) {
    EXPECT_FALSE(is_json_media_type(no)) << no;
  }
}

struct BodyCase {
  std::string body;
  std::string reply;  // the expected reply text (or its start); empty: the profile is read
};

class ProfileBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ProfileBody, IsReadOrRefusedWithItsReason) {
  const auto& c = GetParam();
  auto profile = read_json_body(c.body, read_profile);
  if (c.reply.empty()) {
    ASSERT_TRUE(profile.has_value()) << profile.error().body();
    // One profile is expected from all the good bodies: fields in any order, an unknown field to
    // skip, or an array with the values by position.
    EXPECT_EQ(*profile, (Profile{"p", "Ann", "#ff0000", "{}", {"jumpy", "duck-game"}}));
  } else {
    ASSERT_FALSE(profile.has_value());
    const auto& reply = profile.error();
    // Parse errors are checked by their prefix and a non-empty reason; record errors in full.
    EXPECT_TRUE(reply.body().starts_with(c.reply)) << reply.body();
    EXPECT_GT(reply.body().size(), c.reply.size() - 1);
    // Text that is not JSON gives 400; valid JSON of the wrong shape gives 422. So `{"id":"p"} x`,
    // with text after the object, is a 400, while a missing field is a 422.
    EXPECT_EQ(reply.result(), c.reply.starts_with("Failed to parse")
                                  ? http::status::bad_request
                                  : http::status::unprocessable_entity);
    EXPECT_EQ(reply[http::field::content_type], "text/plain; charset=utf-8");
  }
}

// The position is that of the offending value: in `{"id":5` the 5 is at column 7, and in
// `{"id":"p","id"` the second key starts at column 11. A missing field or a wrong length has no
// place of its own and points to the start of the record, column 1. An array of four lacks
// `owned_games`; one of six is too long.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileBody,
    ::testing::Values(
        BodyCase{
            R"({"id":"p","username":"Ann","color":"#ff0000","avatar":"{}","owned_games":["jumpy","duck-game"]})",
            ""},
        BodyCase{
            R"({"owned_games":["jumpy","duck-game"],"avatar":"{}","extra":[1,{}],"color":"#ff0000","username":"Ann","id":"p"})",
            ""},
        BodyCase{R"(["p","Ann","#ff0000","{}",["jumpy","duck-game"]])", ""},
        BodyCase{"{", "Failed to parse the request body as JSON: "},
        BodyCase{"", "Failed to parse the request body as JSON: "},
        BodyCase{R"({"id":"p"} x)", "Failed to parse the request body as JSON: "},
        BodyCase{R"({"id":"p","username":"Ann","color":"#ff0000","avatar":"{}"})",
                 "Failed to deserialize the JSON body into the target type: missing field "
                 "`owned_games` at line 1, column 1"},
        BodyCase{
            R"({"id":"p","id":"q","username":"Ann","color":"#ff0000","avatar":"{}","owned_games":[]})",
            "Failed to deserialize the JSON body into the target type: duplicate field `id` at "
            "line 1, column 11"},
        BodyCase{R"({"id":5,"username":"Ann","color":"#ff0000","avatar":"{}","owned_games":[]})",
                 "Failed to deserialize the JSON body into the target type: invalid type: expected "
                 "a string, found an integer at line 1, column 7"},
        BodyCase{R"({"id":"p","username":"Ann","color":"#ff0000","avatar":"{}","owned_games":[1]})",
                 "Failed to deserialize the JSON body into the target type: invalid type: expected "
                 "a string, found an integer at line 1, column 75"},
        BodyCase{R"(["p","Ann","#ff0000","{}"])",
                 "Failed to deserialize the JSON body into the target type: missing field "
                 "`owned_games` at line 1, column 1"},
        BodyCase{R"(["p","Ann","#ff0000","{}",[],"more"])",
                 "Failed to deserialize the JSON body into the target type: invalid length 6, "
                 "expected at most 5 elements at line 1, column 1"},
        BodyCase{R"("p")",
                 "Failed to deserialize the JSON body into the target type: invalid type: expected "
                 "an object, found a string at line 1, column 1"}));

}  // namespace
}  // namespace tovaro::server
