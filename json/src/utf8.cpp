/*
 * Decodes one code point at a time, `decode` moving `p` forward, until the end or the first bad
 * sequence; empty input passes.
 */
#include <tovaro/json/utf8.hpp>

#include <boost/locale/utf.hpp>

namespace tovaro::json {

bool is_utf8(std::string_view bytes) {
  using Utf8 = boost::locale::utf::utf_traits<char>;
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p != end) {
    auto cp = Utf8::decode(p, end);
    if (cp == boost::locale::utf::illegal || cp == boost::locale::utf::incomplete) return false;
  }
  return true;
}

}  // namespace tovaro::json
