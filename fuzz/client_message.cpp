// A client frame as a party host reads it. What it accepts it can write again, and the
// written text reads back as the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovaro/protocol/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = tovaro::protocol::decode_client_message(text);
  if (!message) return 0;
  auto again = tovaro::protocol::decode_client_message(tovaro::protocol::to_json(*message));
  if (!again || *again != *message) std::abort();
  return 0;
}
