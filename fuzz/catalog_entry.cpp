// One catalog file: parsed strictly, then checked against the catalog's rules under the file
// name its id asks for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovaro/game_catalog/parse.hpp"
#include "tovaro/game_catalog/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = tovaro::game_catalog::parse_entry(text);
  if (!entry) return 0;
  (void)tovaro::game_catalog::validate(*entry, entry->id + ".json");
  (void)tovaro::game_catalog::validate(*entry, "other.json");
  return 0;
}
