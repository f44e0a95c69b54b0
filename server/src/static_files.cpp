#include "static_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "static_files_http.hpp"

namespace tovaro::server {

namespace {

namespace fs = std::filesystem;
using static_http::RangeRequest;

// The decoded path of a request target split into its components.
struct RequestPath {
  std::vector<std::string> components;  // no empty, "." or ".." components
  bool trailing_slash = false;
  std::string query;  // as sent, without the "?"
};

// A request target read leniently, as browsers send them ('|', '^' and the like as they are):
// a path, a form that names no file (a ".." component, a NUL byte), or a target that cannot
// be mapped to a path at all (not starting with '/', or a '%' that starts no escape).
struct Mapping {
  enum Kind { path, names_no_file, unmappable } kind;
  RequestPath request;
};

Mapping split_target(std::string_view target) {
  if (!target.starts_with('/')) return {Mapping::unmappable, {}};
  const std::size_t end = target.find_first_of("?#");
  const auto encoded = boost::urls::make_pct_string_view(target.substr(0, end));
  if (!encoded) return {Mapping::unmappable, {}};
  const std::string path = encoded->decode();
  if (path.find('\0') != std::string::npos) return {Mapping::names_no_file, {}};
  RequestPath result;
  result.trailing_slash = path.ends_with('/');
  if (end != std::string_view::npos && target[end] == '?') {
    result.query = target.substr(end + 1, target.find('#', end) - end - 1);
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t stop = std::min(path.find('/', start), path.size());
    const std::string_view component(path.data() + start, stop - start);
    if (component == "..") return {Mapping::names_no_file, {}};
    if (!component.empty() && component != ".") result.components.emplace_back(component);
    start = stop + 1;
  }
  return {Mapping::path, std::move(result)};
}

// The path made of our own re-encoded components, so a redirect can only ever point at this
// server (a target like "//elsewhere.example" must not become a link to another host).
std::string redirect_location(const RequestPath& path) {
  std::string location;
  for (const auto& component : path.components) {
    location += '/';
    location += boost::urls::encode(component, boost::urls::pchars);
  }
  location += '/';
  if (!path.query.empty()) location += "?" + path.query;
  return location;
}

bool is_within(const fs::path& folder, const fs::path& file) {
  const auto [folder_end, file_end] =
      std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return folder_end == folder.end();
}

// `path` with every link resolved, when it exists inside `site` (itself canonical).
std::optional<fs::path> resolve_inside(const fs::path& site, const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec || !is_within(site, resolved)) return std::nullopt;
  return resolved;
}

struct OpenFile {
  FileResponse response;
  std::uint64_t size = 0;
  std::time_t modified = 0;
};

// Opens a regular file for streaming; nothing for anything else.
std::optional<OpenFile> open_regular_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  OpenFile file;
  boost::system::error_code open_error;
  file.response.body().open(path.c_str(), boost::beast::file_mode::scan, open_error);
  if (open_error) return std::nullopt;
  struct stat info{};
  if (::fstat(file.response.body().file().native_handle(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  file.size = file.response.body().size();
  file.modified = info.st_mtime;
  return file;
}

Response fallback_reply(const std::optional<fs::path>& site) {
  if (site) {
    if (auto index = resolve_inside(*site, *site / "index.html")) {
      if (auto file = open_regular_file(*index)) {
        FileResponse& response = file->response;
        response.result(http::status::ok);
        response.set(http::field::content_type, "text/html");
        response.prepare_payload();
        return std::move(response);
      }
    }
  }
  return empty_reply(http::status::not_found);
}

std::optional<std::time_t> header_date(const http::fields& headers, http::field field) {
  const auto found = headers.find(field);
  if (found == headers.end()) return std::nullopt;
  return static_http::parse_http_date(found->value());
}

// The slice [first, first + length) of an open file, read into memory.
std::optional<std::string> read_slice(FileResponse& response, std::uint64_t first,
                                      std::uint64_t length) {
  auto& file = response.body().file();
  boost::system::error_code ec;
  file.seek(first, ec);
  if (ec) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t got = file.read(bytes.data() + done, bytes.size() - done, ec);
    if (ec || got == 0) return std::nullopt;  // the file shrank under us
    done += got;
  }
  return bytes;
}

Response file_reply(OpenFile file, const fs::path& name, const http::fields& request) {
  const std::string last_modified = static_http::http_date(file.modified);
  const std::string_view content_type = static_http::content_type_for(name);

  if (const auto limit = header_date(request, http::field::if_unmodified_since);
      limit && file.modified > *limit) {
    return empty_reply(http::status::precondition_failed);
  }
  if (request.find(http::field::if_none_match) == request.end()) {
    if (const auto since = header_date(request, http::field::if_modified_since);
        since && file.modified <= *since) {
      StringResponse reply = empty_reply(http::status::not_modified);
      reply.set(http::field::last_modified, last_modified);
      return reply;
    }
  }

  RangeRequest range;
  if (const auto found = request.find(http::field::range); found != request.end()) {
    // A Range sent with If-Range applies only while the file is the version the client holds.
    const auto if_range = request.find(http::field::if_range);
    if (if_range == request.end() || if_range->value() == last_modified)
      range = static_http::parse_range(found->value(), file.size);
  }

  switch (range.kind) {
    case RangeRequest::Kind::unsatisfiable: {
      StringResponse reply = empty_reply(http::status::range_not_satisfiable);
      reply.set(http::field::content_range, "bytes */" + std::to_string(file.size));
      return reply;
    }
    case RangeRequest::Kind::partial: {
      const std::uint64_t length = std::min(range.length, max_range_reply_bytes);
      auto bytes = read_slice(file.response, range.first, length);
      if (!bytes) return empty_reply(http::status::internal_server_error);
      StringResponse reply{http::status::partial_content, 11};
      reply.set(http::field::content_type, content_type);
      reply.set(http::field::last_modified, last_modified);
      reply.set(http::field::accept_ranges, "bytes");
      reply.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.first + length - 1) + "/" +
                                                std::to_string(file.size));
      reply.body() = std::move(*bytes);
      reply.prepare_payload();
      return reply;
    }
    case RangeRequest::Kind::whole:
      break;
  }
  FileResponse& response = file.response;
  response.result(http::status::ok);
  response.set(http::field::content_type, content_type);
  response.set(http::field::last_modified, last_modified);
  response.set(http::field::accept_ranges, "bytes");
  response.prepare_payload();
  return std::move(response);
}

}  // namespace

Response static_file_reply(const fs::path& site_folder, http::verb method, std::string_view target,
                           const http::fields& headers) {
  if (method != http::verb::get && method != http::verb::head) {
    StringResponse reply = empty_reply(http::status::method_not_allowed);
    reply.set(http::field::allow, "GET,HEAD");
    return reply;
  }

  // Looked up afresh on every request: the folder may come and go while the server runs.
  std::error_code ec;
  std::optional<fs::path> site = fs::canonical(site_folder, ec);
  if (ec || !fs::is_directory(*site, ec)) site.reset();

  const Mapping mapping = split_target(target);
  if (mapping.kind == Mapping::unmappable) return empty_reply(http::status::not_found);
  if (!site || mapping.kind == Mapping::names_no_file) return fallback_reply(site);
  const RequestPath* path = &mapping.request;

  fs::path candidate = *site;
  for (const auto& component : path->components) candidate /= component;
  auto resolved = resolve_inside(*site, candidate);
  if (!resolved) return fallback_reply(site);

  if (fs::is_directory(*resolved, ec)) {
    if (!path->trailing_slash) {
      StringResponse reply = empty_reply(http::status::temporary_redirect);
      reply.set(http::field::location, redirect_location(*path));
      return reply;
    }
    candidate /= "index.html";
    resolved = resolve_inside(*site, candidate);
    if (!resolved) return fallback_reply(site);
  } else if (path->trailing_slash) {
    return fallback_reply(site);  // "file/" names no file
  }
  auto file = open_regular_file(*resolved);
  if (!file) return fallback_reply(site);
  // The type follows the name asked for, not the target of a link.
  return file_reply(std::move(*file), candidate, headers);
}

asio::awaitable<Response> serve_static(RequestContext context) {
  co_return static_file_reply(context.config.site_dir(), context.request.method(),
                              context.request.target(), context.request);
}

}  // namespace tovaro::server
