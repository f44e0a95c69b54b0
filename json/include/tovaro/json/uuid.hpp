#pragma once
// UUIDs as JSON texts carry them.

#include <boost/uuid/uuid.hpp>
#include <optional>
#include <string_view>

namespace tovaro::json {

using Uuid = boost::uuids::uuid;

// Reads a UUID written as 36 characters in groups 8-4-4-4-12, hex digits in either case;
// also the 32-digit form without hyphens and either form in braces. Nothing for any other text.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace tovaro::json
