#include "request_record.hpp"

#include <array>

namespace tovaro::server {

// A number out of range is a value of the wrong type; a bad UUID is quoted as written.
const json::Wording request_wording{
    .out_of_range = nullptr,
    .bad_uuid =
        [](std::string_view path, std::string_view written) {
          return "invalid UUID \"" + std::string(written) + "\" for `" + std::string(path) + "`";
        },
};

std::expected<std::string, json::Error> read_text_record(const json::Value& value,
                                                         std::string_view key) {
  const std::array<std::string_view, 1> keys{key};
  json::Reader reader(request_wording);
  json::Record record(reader, value, request_fields(keys));
  auto text = record.text(key);
  return reader.result(std::move(text).value_or(""));
}

}  // namespace tovaro::server
