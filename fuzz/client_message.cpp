// A client frame as the dev daemon reads it. What it accepts it can write again, and the
// written text reads back as the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovaro/dev_daemon/client_reader.hpp"
#include "tovaro/protocol/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = tovaro::dev_daemon::read_client_message(text);
  if (!message) return 0;
  auto again = tovaro::dev_daemon::read_client_message(tovaro::protocol::to_json(*message));
  if (!again || *again != *message) std::abort();
  return 0;
}
