// The static-file service behind every path no route claims, on a real server over a
// temporary root folder.
#include "static_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "site_server.hpp"

namespace {

namespace fs = std::filesystem;
using tovaro::server::test::ServerOnRoot;
using tovaro::server::test::TempRoot;
using tovaro::server::test::write_file;

// Also the fallback page. Its text differs from that of the other files, so a reply's body tells
// which file was served.
const std::string index_body = "<h1>home</h1>\n";
const std::string text_body = "0123456789abcdef";  // 16 bytes, so every range is easy to read

// The site of most tests, with a secret beside it that no request may reach.
void fill_site(const TempRoot& root) {
  const fs::path site = root.site();
  write_file(site / "index.html", index_body);
  write_file(site / "hello.txt", text_body);
  write_file(site / "style.css", "body{}");
  write_file(site / "sub" / "index.html", "<p>sub</p>");
  // A folder that exists but has no index.html, unlike "sub" and "two words".
  write_file(site / "no-index" / "file.txt", "x");
  write_file(site / "two words" / "index.html", "<p>spaced</p>");
  write_file(root.path() / "secret.txt", "secret");
  write_file(root.path() / "outside" / "secret.txt", "secret");
  // Two links lead out of the site, one to a file and one to a folder, and the third stays inside.
  // Only the last may be followed.
  fs::create_symlink(root.path() / "secret.txt", site / "link-out.txt");
  fs::create_directory_symlink(root.path() / "outside", site / "dir-out");
  fs::create_symlink(site / "hello.txt", site / "link-in.txt");
}

class StaticFiles : public testing::Test {
 protected:
  // Members are built before this body runs, so the server has already started when the files are
  // written. The tests therefore rely on it looking at the disk when a request comes.
  StaticFiles() { fill_site(root_); }
  TempRoot root_;
  // Declared after root_ because it needs the path, and destroyed before it, so the server is gone
  // when the folder is removed.
  ServerOnRoot server_{root_.path()};
};

struct PathCase {
  const char* target;
  std::string body;
  std::string content_type;
};

// GoogleTest calls this to print a parameter, so a failing case is named by its target.
void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.target;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time beside the fixture.
class StaticPaths : public StaticFiles, public testing::WithParamInterface<PathCase> {};

TEST_P(StaticPaths, ServeTheFileOrTheFallbackPage) {
  const auto& c = GetParam();
  const auto reply = server_.get(c.target);
  // The fallback page comes with 200 as well, so the body and content type are what separate it
  // from a served file.
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, c.body);
  EXPECT_EQ(reply.header("content-type"), c.content_type);
}

// The query is ignored when looking for a file. Steps upward are tried both plain and escaped,
// since "%2e%2e" decodes to ".." and "%2f" to a slash. A final slash asks for a folder, so
// "/hello.txt/" does not serve the file, and an escaped zero byte must not cut the name down to
// "/hello.txt".
INSTANTIATE_TEST_SUITE_P(
    Paths, StaticPaths,
    testing::Values(PathCase{"/", index_body, "text/html"},
                    PathCase{"/hello.txt", text_body, "text/plain"},
                    PathCase{"/hello.txt?v=3", text_body, "text/plain"},
                    PathCase{"/style.css", "body{}", "text/css"},
                    PathCase{"/sub/", "<p>sub</p>", "text/html"},
                    PathCase{"/two%20words/", "<p>spaced</p>", "text/html"},
                    PathCase{"/link-in.txt", text_body, "text/plain"},
                    // Everything below names no file and gets the fallback page.
                    PathCase{"/missing", index_body, "text/html"},
                    PathCase{"/studio/", index_body, "text/html"},  // not the "/studio" route
                    PathCase{"/no-index/", index_body, "text/html"},
                    PathCase{"/hello.txt/", index_body, "text/html"},
                    PathCase{"/../secret.txt", index_body, "text/html"},
                    PathCase{"/sub/../../secret.txt", index_body, "text/html"},
                    PathCase{"/%2e%2e/secret.txt", index_body, "text/html"},
                    PathCase{"/sub/..%2f..%2fsecret.txt", index_body, "text/html"},
                    PathCase{"/link-out.txt", index_body, "text/html"},
                    PathCase{"/dir-out/secret.txt", index_body, "text/html"},
                    PathCase{"/hello.txt%00.css", index_body, "text/html"}));

TEST_F(StaticFiles, TargetsAreReadAsBrowsersSendThem) {
  struct Case {
    const char* target;
    unsigned status;
    std::string body;
  };
  // Characters such as "|", "^" and "{" are not allowed raw in a URL by the standard, yet they are
  // accepted and lead to the file or the fallback page. A broken escape gets 404 with an empty
  // body instead of that page.
  for (const auto& c : {
           Case{"/hello.txt?q=a|b^c", 200, text_body},
           Case{"/missing|x^y", 200, index_body},  // a path that names no file
           Case{"/{x}`", 200, index_body},
           // Cannot be mapped to a path at all: a '%' that starts no escape.
           Case{"/%zz", 404, ""}, Case{"/hello.txt%2", 404, ""},
           Case{"/api/profiles/%zz", 404, ""},  // not the profile route either
       }) {
    const auto reply = server_.get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

TEST_F(StaticFiles, AFolderWithoutTheFinalSlashIsRedirected) {
  struct Case {
    const char* target;
    const char* location;
  };
  // The slash goes before the query, and escapes stay encoded in the new location. Without the
  // redirect a relative link on the page at "/sub" would resolve against "/" instead of "/sub/".
  for (const auto& c :
       {Case{"/sub", "/sub/"}, Case{"/sub?x=1", "/sub/?x=1"}, Case{"/two%20words", "/two%20words/"},
        // Never a link to another host: "//sub/" would be one.
        Case{"//sub", "/sub/"}}) {
    const auto reply = server_.get(c.target);
    // With 307 the client repeats the request with the same method.
    EXPECT_EQ(reply.status, 307u) << c.target;
    EXPECT_EQ(reply.header("location"), c.location) << c.target;
  }
}

TEST_F(StaticFiles, OnlyGetAndHeadAreServed) {
  // The second target names no file, so a refused method is answered with 405 whether or not the
  // file exists.
  for (const char* target : {"/hello.txt", "/missing"}) {
    const auto reply =
        server_.send({.method = "POST", .target = target, .headers = {}, .body = "x"});
    EXPECT_EQ(reply.status, 405u) << target;
    EXPECT_EQ(reply.header("allow"), "GET,HEAD") << target;
  }
  const auto head =
      server_.send({.method = "HEAD", .target = "/hello.txt", .headers = {}, .body = {}});
  EXPECT_EQ(head.status, 200u);
  // HEAD reports the length that GET would send, the 16 bytes of text_body, while the body stays
  // empty.
  EXPECT_EQ(head.header("content-length"), "16");
  EXPECT_EQ(head.header("content-type"), "text/plain");
  EXPECT_TRUE(head.body.empty());
}

// One Range header and its answer. An empty optional in content_range means that the header must
// be absent.
struct RangeCase {
  const char* range;
  unsigned status;
  std::string body;
  std::optional<std::string> content_range;
};

// Names a failing case by its range.
void PrintTo(const RangeCase& c, std::ostream* out) {
  *out << c.range;
}

class StaticRanges : public StaticFiles, public testing::WithParamInterface<RangeCase> {};

TEST_P(StaticRanges, ASingleByteRangeIsHonoured) {
  const auto& c = GetParam();
  const auto reply = server_.get("/hello.txt", {{"Range", c.range}});
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.body, c.body);
  // Both sides are optional, so this also fails when a whole-file reply carries a Content-Range.
  EXPECT_EQ(reply.header("content-range"), c.content_range);
}

// Both ends of a range are inclusive, so "0-3" is four bytes. A suffix counts from the end: "-4"
// of 16 starts at 12, and "-100" is cut to the whole file but remains a 206. An end past the file
// is cut to 15. A start at 16 lies beyond the last byte and "-0" selects nothing, so both get 416
// with the size alone. The backward range "3-1" is ignored, not refused.
INSTANTIATE_TEST_SUITE_P(
    Ranges, StaticRanges,
    testing::Values(RangeCase{"bytes=0-3", 206, "0123", "bytes 0-3/16"},
                    RangeCase{"bytes=10-", 206, "abcdef", "bytes 10-15/16"},
                    RangeCase{"bytes=-4", 206, "cdef", "bytes 12-15/16"},
                    RangeCase{"bytes=-100", 206, text_body, "bytes 0-15/16"},
                    RangeCase{"bytes=5-100", 206, "56789abcdef", "bytes 5-15/16"},
                    RangeCase{"bytes=16-", 416, "", "bytes */16"},
                    RangeCase{"bytes=-0", 416, "", "bytes */16"},
                    // Several ranges, nonsense and other units: the whole file.
                    RangeCase{"bytes=0-1,4-5", 200, text_body, std::nullopt},
                    RangeCase{"bytes=3-1", 200, text_body, std::nullopt},
                    RangeCase{"bytes=x-1", 200, text_body, std::nullopt},
                    RangeCase{"lines=0-1", 200, text_body, std::nullopt}));

TEST_F(StaticFiles, ALargeRangeIsAnsweredFromItsStartInBoundedParts) {
  // Three times the limit, so the range from byte 100 on is far longer than one reply may be.
  const std::uint64_t size = 3 * tovaro::server::max_range_reply_bytes;
  write_file(root_.site() / "big.bin", std::string(size, 'b'));
  const auto reply = server_.get("/big.bin", {{"Range", "bytes=100-"}});
  EXPECT_EQ(reply.status, 206u);
  EXPECT_EQ(reply.body.size(), tovaro::server::max_range_reply_bytes);
  // The last byte is inclusive, hence the minus 1. The header names the part really sent and the
  // full size, from which a client can work out its next range.
  EXPECT_EQ(reply.header("content-range"),
            "bytes 100-" + std::to_string(100 + tovaro::server::max_range_reply_bytes - 1) + "/" +
                std::to_string(size));
  // Without a range the whole file streams.
  EXPECT_EQ(server_.get("/big.bin").body.size(), size);
}

TEST_F(StaticFiles, ConditionalRequestsFollowTheModificationTime) {
  const auto first = server_.get("/hello.txt");
  ASSERT_EQ(first.status, 200u);
  const auto last_modified = first.header("last-modified");
  ASSERT_TRUE(last_modified);
  EXPECT_EQ(first.header("accept-ranges"), "bytes");

  // Sending back the server's own date avoids any rounding, as HTTP dates carry whole seconds
  // only.
  const auto unchanged = server_.get("/hello.txt", {{"If-Modified-Since", *last_modified}});
  EXPECT_EQ(unchanged.status, 304u);
  EXPECT_TRUE(unchanged.body.empty());

  // Older than the file, which was written a moment ago by the fixture.
  const char* old_date = "Sun, 06 Nov 1994 08:49:37 GMT";
  EXPECT_EQ(server_.get("/hello.txt", {{"If-Modified-Since", old_date}}).status, 200u);
  // A date that cannot be read is ignored, so the file is sent in full.
  EXPECT_EQ(server_.get("/hello.txt", {{"If-Modified-Since", "not a date"}}).status, 200u);
  // The file has changed since that date, so the condition fails and 412 is sent.
  EXPECT_EQ(server_.get("/hello.txt", {{"If-Unmodified-Since", old_date}}).status, 412u);

  // A range applies only while the file is the version the client holds.
  EXPECT_EQ(
      server_.get("/hello.txt", {{"Range", "bytes=0-1"}, {"If-Range", *last_modified}}).status,
      206u);
  // With an outdated If-Range the Range header is dropped and the whole file comes with 200, so a
  // client never joins parts of two versions.
  EXPECT_EQ(server_.get("/hello.txt", {{"Range", "bytes=0-1"}, {"If-Range", old_date}}).status,
            200u);
}

TEST(StaticFilesWithoutPages, EveryPathIs404WithoutTheFallbackFile) {
  // Here even the "site" folder does not exist, while the second root has one without index.html.
  TempRoot no_site;
  TempRoot no_index;
  write_file(no_index.site() / "hello.txt", text_body);
  for (const auto* root : {&no_site, &no_index}) {
    ServerOnRoot server(root->path());
    for (const char* target : {"/", "/missing", "/sub/"}) {
      const auto reply = server.get(target);
      EXPECT_EQ(reply.status, 404u) << target;
      EXPECT_TRUE(reply.body.empty()) << target;
    }
  }
  // A missing fallback page affects only paths that name no file; existing files are still served.
  ServerOnRoot server(no_index.path());
  EXPECT_EQ(server.get("/hello.txt").body, text_body);
}

}  // namespace
