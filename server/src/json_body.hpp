#pragma once
// The refusals every route that reads a JSON body gives, in the order they are checked:
//   415 "Expected request with `Content-Type: application/json`"
//   413 "Failed to buffer the request body: length limit exceeded"
//   400 "Failed to buffer the request body: {reason}"
//   400 "Failed to parse the request body as JSON: {reason}"
//   422 "Failed to deserialize the JSON body into the target type: {reason}"
// all as text/plain; charset=utf-8. The first three are given by the connection before the
// handler runs (see `RouteBody::json`); handlers get the last two from `read_json_body`.

#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "http.hpp"
#include "tovaro/json/json.hpp"

namespace tovaro::server {

// True for "application/json" (with or without parameters) and "application/...+json".
bool is_json_media_type(std::string_view content_type);

// 415 when the request's Content-Type is missing or not a JSON media type.
std::optional<StringResponse> refuse_content_type(const Request& request);
StringResponse body_too_large();
StringResponse body_unreadable(std::string_view reason);
StringResponse body_not_json(const json::Error& error);
StringResponse body_not_record(const json::Error& error);

// Parses `body` as JSON and reads it with `read` (a function from `const json::Value&` to
// `std::expected<T, json::Error>`); the record, or the 400/422 reply.
template <class Read,
          class Record = typename std::invoke_result_t<Read&, const json::Value&>::value_type>
std::expected<Record, StringResponse> read_json_body(std::string_view body, Read&& read) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(body_not_json(value.error()));
  auto record = read(*value);
  if (!record) return std::unexpected(body_not_record(record.error()));
  return std::move(*record);
}

}  // namespace tovaro::server
