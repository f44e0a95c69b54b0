/*
 * Judges whether a request's Content-Type counts as JSON and builds the plain-text refusals for
 * bodies that cannot be used. Each refusal pairs one status with a fixed opening, and those that
 * know a cause append it, so the client reads the parser's or reader's own message.
 */
#include "json_body.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace tovaro::server {
namespace {

std::string lower_trimmed(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // non-ASCII byte in a plain char can be.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  // Without a ';', find gives npos and substr keeps the whole text. "Application/JSON ;
  // charset=utf-8" is cut, trimmed and lowered to "application/json".
  auto media = lower_trimmed(content_type.substr(0, content_type.find(';')));
  auto slash = media.find('/');
  if (slash == std::string::npos || media.substr(0, slash) != "application") return false;
  std::string_view subtype = std::string_view(media).substr(slash + 1);
  // The size test turns away a bare "+json", five characters with no name before the suffix;
  // "problem+json" passes.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::optional<StringResponse> refuse_content_type(const Request& request) {
  auto it = request.find(http::field::content_type);
  if (it != request.end() && is_json_media_type(it->value())) return std::nullopt;
  return text_reply(http::status::unsupported_media_type,
                    "Expected request with `Content-Type: application/json`");
}

StringResponse body_too_large() {
  return text_reply(http::status::payload_too_large,
                    "Failed to buffer the request body: length limit exceeded");
}

StringResponse body_unreadable(std::string_view reason) {
  return text_reply(http::status::bad_request,
                    "Failed to buffer the request body: " + std::string(reason));
}

StringResponse body_not_json(const json::Error& error) {
  return text_reply(http::status::bad_request,
                    "Failed to parse the request body as JSON: " + error.message());
}

StringResponse body_not_record(const json::Error& error) {
  return text_reply(http::status::unprocessable_entity,
                    "Failed to deserialize the JSON body into the target type: " + error.message());
}

}  // namespace tovaro::server
