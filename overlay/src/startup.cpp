#include "startup.hpp"

#include <boost/locale/utf.hpp>

namespace tovaro::overlay {

namespace {

bool valid_utf8(std::string_view text) {
  using Utf8 = boost::locale::utf::utf_traits<char>;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    auto cp = Utf8::decode(p, end);
    if (cp == boost::locale::utf::illegal || cp == boost::locale::utf::incomplete) return false;
  }
  return true;
}

}  // namespace

std::string daemon_address(const char* value) {
  if (value == nullptr || !valid_utf8(value)) return std::string(default_daemon_address);
  return value;
}

}  // namespace tovaro::overlay
