// The bodies of POST /api/profiles and POST /api/profiles/:id/buy, read as the handlers read
// them. A profile that is accepted is stored and sent back as JSON; that JSON reads back as
// the same profile.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_body.hpp"
#include "profile_routes.hpp"
#include "tovaro/json/json.hpp"
#include "tovaro/server/records.hpp"

using namespace tovaro::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto profile = read_json_body(body, read_profile)) {
    auto again = read_json_body(to_json(*profile), read_profile);
    if (!again || *again != *profile) std::abort();
  }
  (void)read_json_body(body, read_buy_request);
  return 0;
}
