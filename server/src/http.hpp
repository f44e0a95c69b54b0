#pragma once
// The HTTP messages the server's handlers take and give, and helpers for the common replies.

#include <string>
#include <string_view>
#include <variant>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tovaro::server {

namespace http = boost::beast::http;

// A request as the handler sees it. The body holds the request body only for routes that
// read a JSON body (see `Router::add`); otherwise it is empty.
using Request = http::request<http::string_body>;

using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
// A reply made of bytes that outlive every connection (built into the program, or made once
// at start-up): they are sent from where they are, never copied.
using FixedResponse = http::response<http::span_body<const char>>;

// A reply: text held in memory, fixed bytes, or a file streamed from disk. The handler sets
// every header it needs, Content-Length included (`prepare_payload`); the server adds the CORS
// headers and the connection handling, and drops the body of a reply to HEAD.
using Response = std::variant<StringResponse, FixedResponse, FileResponse>;

// 200 with a JSON body and Content-Type "application/json".
StringResponse json_reply(std::string body);
// 200 with `body` as it is, which must stay alive and unchanged while the server runs.
FixedResponse fixed_reply(std::string_view content_type, std::string_view body);
// A reply with a plain-text body, Content-Type "text/plain; charset=utf-8".
StringResponse text_reply(http::status status, std::string body);
// A reply with an empty body and no Content-Type.
StringResponse empty_reply(http::status status);

// The reply's header, whichever body it has.
http::response_header<>& header_of(Response& response);
const http::response_header<>& header_of(const Response& response);

}  // namespace tovaro::server
