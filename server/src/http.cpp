/*
 * Builds the replies that handlers return, each as HTTP/1.1 (the `11`) with its body length or
 * chunked framing already settled in the header. Two accessors then reach the header of a reply of
 * any body kind, so code that only adds headers need not know which kind it holds.
 */
#include "http.hpp"

namespace tovaro::server {

StringResponse json_reply(std::string body) {
  StringResponse response{http::status::ok, 11};
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  // Derives Content-Length from the body, so it must run after the body is set.
  response.prepare_payload();
  return response;
}

FixedResponse fixed_reply(std::string_view content_type, std::string_view body) {
  FixedResponse response{http::status::ok, 11};
  response.set(http::field::content_type, content_type);
  // Stores only a pointer and a length into the caller's bytes.
  response.body() = {body.data(), body.size()};
  response.prepare_payload();
  return response;
}

StringResponse text_reply(http::status status, std::string body) {
  StringResponse response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

StringResponse empty_reply(http::status status) {
  StringResponse response{status, 11};
  response.content_length(0);
  return response;
}

StreamedResponse streamed_reply(http::status status, std::unique_ptr<BodySource> source) {
  StreamedResponse response;
  response.result(status);
  response.version(11);
  response.chunked(true);
  response.source = std::move(source);
  return response;
}

http::response_header<>& header_of(Response& response) {
  // The spelled-out return type matters: without it the lambda would return a copy of the header,
  // and changes to it would be lost.
  return std::visit([](auto& r) -> http::response_header<>& { return r.base(); }, response);
}

const http::response_header<>& header_of(const Response& response) {
  return std::visit([](const auto& r) -> const http::response_header<>& { return r.base(); },
                    response);
}

}  // namespace tovaro::server
