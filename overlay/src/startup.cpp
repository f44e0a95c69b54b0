/*
 * Chooses between a given daemon address and the default, testing for null before the text.
 */
#include "startup.hpp"

#include <tovaro/protocol/party.hpp>
#include <tovaro/protocol/text.hpp>

namespace tovaro::overlay {

std::string daemon_address(const char* value) {
  if (value == nullptr || !protocol::is_utf8(value))
    return std::string(protocol::default_daemon_address);
  return value;
}

}  // namespace tovaro::overlay
