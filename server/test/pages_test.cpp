// The studio page routes: the page compiled into the server, served unchanged.
#include "pages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "site_server.hpp"

namespace {

using tovaro::server::test::ServerOnRoot;
using tovaro::server::test::TempRoot;

std::string source_page() {
  std::ifstream in(TOVARO_STUDIO_PAGE_HTML, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StudioPage, ThePageRoutesServeTheEmbeddedPageUnchanged) {
  const std::string page = source_page();
  ASSERT_FALSE(page.empty());
  // Compared as a whole, reported by size: a page is too long for a readable diff.
  EXPECT_TRUE(tovaro::server::studio_page() == page)
      << tovaro::server::studio_page().size() << " bytes embedded, " << page.size() << " in "
      << TOVARO_STUDIO_PAGE_HTML;

  // The server runs from an empty folder: the page does not come from disk.
  TempRoot root;
  ServerOnRoot server(root.path());
  for (const char* target : {"/studio", "/mobile", "/session/3f2a-any-code", "/session/a%20b"}) {
    const auto reply = server.get(target);
    EXPECT_EQ(reply.status, 200u) << target;
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8") << target;
    EXPECT_TRUE(reply.body == page) << target << ": " << reply.body.size() << " bytes";
  }
}

}  // namespace
