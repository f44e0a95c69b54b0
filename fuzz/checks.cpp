// The checks on single texts from outside: player and session ids, UTF-8, the daemon address.
// An accepted id writes back in its one lower-case form, which reads back as the same id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon_link.hpp"
#include "tovaro/protocol/text.hpp"
#include "tovaro/protocol/types.hpp"

using namespace tovaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto uuid = protocol::parse_uuid(text)) {
    const std::string written = protocol::to_string(*uuid);
    auto again = protocol::parse_uuid(written);
    if (written.size() != 36 || !again || *again != *uuid) std::abort();
  }
  if (auto id = protocol::PlayerId::parse(text)) {
    if (protocol::PlayerId::parse(id->to_string()) != id) std::abort();
  }
  (void)protocol::is_utf8(text);
  (void)server::check_daemon_addr(text);
  return 0;
}
