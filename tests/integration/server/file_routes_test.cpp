// Files below the web folder and the data directory: lookup, refusals, validators, ranges.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/server_fixture.hpp"

namespace lumetra::testing {
namespace {

// Writes files into the web folder and the data directory, requests them through client(), and
// checks how a URL becomes a file and how that file is sent. The lookup tests cover prefixes,
// missing files and paths or links that lead out of the folder they started in. The later ones
// replay a file's own validators or ask for parts of it. Files are created inside the test that
// needs them, so no test relies on what another wrote.
class FileRoutes : public ServerFixture {};

TEST_F(FileRoutes, PrefixTable) {
  write_web("index.html", "<p>home</p>");
  write_web("js/app.js", "app();");
  write_data("cache/boxart/snes/Game.png", "boxart");
  write_data("cache/custom/g1.jpg", "custom");
  write_data("cache/widgets/abc.png", "widget");
  write_data("media/clip.mp4", "media");
  write_data("screenshots/shot.png", "shot");
  struct Case {
    const char* target;
    const char* body;
    const char* type;
  };
  // The URL prefix need not match the folder name: /widget/ reads cache/widgets, while /media/
  // reads media. The last row shows that percent escapes are decoded before lookup, since %2E is
  // the dot of Game.png.
  const Case cases[] = {
      {"/", "<p>home</p>", "text/html; charset=utf-8"},
      {"/index.html", "<p>home</p>", "text/html; charset=utf-8"},
      {"/js/app.js", "app();", "text/javascript; charset=utf-8"},
      {"/boxart/snes/Game.png", "boxart", "image/png"},
      {"/custom/g1.jpg", "custom", "image/jpeg"},
      {"/widget/abc.png", "widget", "image/png"},
      {"/media/clip.mp4", "media", "video/mp4"},
      {"/screenshots/shot.png", "shot", "image/png"},
      {"/boxart/snes/Game%2Epng", "boxart", "image/png"},
  };
  for (const auto& c : cases) {
    auto reply = client().get(c.target);
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes") << c.target;
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(std::string(c.body).size()));
    EXPECT_FALSE(reply.header("Last-Modified").empty());
    EXPECT_FALSE(reply.header("ETag").empty());
  }
}

TEST_F(FileRoutes, MissingFilesAndFolders) {
  write_data("cache/widgets/abc.png", "widget");
  write_web("sub/page.html", "x");
  // A folder gives 404 with or without the final slash, not a listing. /widgets/abc.png fails
  // although the file exists, because the route is called /widget/ and the folder's own name is no
  // prefix.
  for (const char* target : {"/nothing.html", "/sub", "/sub/", "/widget/", "/widgets/abc.png",
                             "/media/none.mp4", "/screenshots/"}) {
    EXPECT_EQ(client().get(target).status, 404) << target;
  }
}

TEST_F(FileRoutes, PathsLeavingTheirRootAre403) {
  // The word "secret" is a marker: the loop below searches every refusal body for it.
  write_data("config.json", "{\"secret\": 1}");
  write_data("cache/boxart/a.png", "a");
  const auto outside = write_data("outside.txt", "outside");
  std::filesystem::create_directories(data_dir() / "media");
  std::filesystem::create_symlink(outside, data_dir() / "media" / "link.txt");
  // The link is inside media but points at its parent, so /media/up/config.json has no dots in it
  // and still ends outside media.
  std::filesystem::create_directory_symlink(data_dir(), data_dir() / "media" / "up");
  // The target lies in the web folder, which is served as well. Being in some other served folder
  // is not enough: a file must stay below the root of its own prefix.
  std::filesystem::create_symlink(write_web("inside.txt", "web"), data_dir() / "cache/boxart/in.txt");
  // The same escape in several spellings: encoded slashes, encoded dots in both cases, plain and
  // encoded backslashes, links, and a NUL byte after a valid name.
  for (const char* target :
       {"/boxart/..%2F..%2Fconfig.json", "/boxart/%2e%2e/%2e%2e/config.json",
        "/boxart/%2E%2E%2F%2E%2E%2Fconfig.json", "/boxart/..\\..\\config.json",
        "/boxart/%5C..%5C..%5Cconfig.json", "/media/link.txt", "/media/up/config.json",
        "/..%2Fappdata/Lumetra/config.json", "/boxart/a.png%00.txt", "/boxart/in.txt"}) {
    auto reply = client().get(target);
    EXPECT_EQ(reply.status, 403) << target;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
  }
  // a raw request line that the client library would not send as is
  const std::string answer = client().raw("GET /boxart/../../config.json HTTP/1.1\r\nHost: 127.0.0.1:" +
                                          std::to_string(port()) + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
}

TEST_F(FileRoutes, SymlinkInsideRootIsServed) {
  write_data("media/real.txt", "real");
  std::filesystem::create_symlink(data_dir() / "media/real.txt", data_dir() / "media/alias.txt");
  EXPECT_EQ(client().get("/media/alias.txt").body, "real");
}

TEST_F(FileRoutes, ConditionalRequests) {
  write_web("style.css", "body{}");
  auto first = client().get("/style.css");
  const std::string etag = first.header("ETag"), modified = first.header("Last-Modified");
  ASSERT_EQ(first.status, 200);

  struct Case {
    const char* name;
    std::string value;
    int status;
  };
  // A match in a list, a weak tag and "*" all count as unchanged. For dates, the file's own time
  // or a later one gives 304, an earlier one gives 200, and text that is not a date is ignored.
  const Case cases[] = {
      {"If-None-Match", etag, 304},
      {"If-None-Match", "\"other\", " + etag, 304},
      {"If-None-Match", "W/" + etag, 304},
      {"If-None-Match", "*", 304},
      {"If-None-Match", "\"other\"", 200},
      {"If-Modified-Since", modified, 304},
      {"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT", 304},
      {"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT", 200},
      {"If-Modified-Since", "not a date", 200},
  };
  for (const auto& c : cases) {
    auto reply = client().get("/style.css", {{c.name, c.value}});
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << c.value;
    if (c.status == 304) {
      EXPECT_EQ(reply.body, "");
      // The 304 has no body but still repeats the tag, so the client can tell which stored copy it
      // confirms.
      EXPECT_EQ(reply.header("ETag"), etag);
    }
  }
  // If-None-Match decides alone when both are sent
  EXPECT_EQ(client().get("/style.css", {{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}).status, 200);
}

TEST_F(FileRoutes, ByteRanges) {
  // Each digit equals its own offset, so the body shows directly which bytes were sent.
  write_data("media/clip.mp4", "0123456789");
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  };
  // The size is 10, so the last valid offset is 9. "-3" means the last three bytes, 10 - 3 = 7 up
  // to 9. An end past the file is cut to 9, and a suffix longer than the file gives all of it,
  // still as 206. A start at 10 has nothing to send and gives 416. Two ranges in one header are
  // answered with the whole file and 200.
  const Case cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=-20", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=10-12", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    auto reply = client().get("/media/clip.mp4", {{"Range", c.range}});
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
    EXPECT_EQ(reply.header("Content-Range"), c.content_range) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(std::string(c.body).size()));
      EXPECT_EQ(reply.header("Content-Type"), "video/mp4");
    }
  }
  // HEAD reports the length of the part, offsets 2, 3 and 4, without sending it.
  auto head = client().head("/media/clip.mp4", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), "3");
  EXPECT_EQ(head.body, "");
  // a Range for an older version of the file is ignored
  auto stale = client().get("/media/clip.mp4", {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, "0123456789");
}

TEST_F(FileRoutes, EmptyFile) {
  write_web("empty.txt", "");
  auto reply = client().get("/empty.txt");
  EXPECT_EQ(reply.status, 200);
  // A length of zero has to be stated, so that the client knows the body is complete.
  EXPECT_EQ(reply.header("Content-Length"), "0");
  EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace lumetra::testing
