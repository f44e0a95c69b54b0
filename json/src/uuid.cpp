#include <boost/uuid/string_generator.hpp>
#include <tovaro/json/uuid.hpp>

namespace tovaro::json {

std::optional<Uuid> parse_uuid(std::string_view text) {
  // The generator signals bad text by throwing; keep that inside.
  try {
    return boost::uuids::string_generator{}(text.begin(), text.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tovaro::json
