// A daemon frame as the overlay and the server's join bridge read it: any text either decodes
// into a message or is refused with an error that names a place inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovaro/protocol/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = tovaro::protocol::decode_server_message(text);
  if (message) {
    (void)tovaro::protocol::message_type(*message);
  } else if (message.error().message().empty()) {
    std::abort();  // every refusal says what is wrong
  }
  return 0;
}
