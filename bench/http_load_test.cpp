#include "http_load.h"

#include <gtest/gtest.h>

namespace bench {
namespace {

TEST(TakeHttpBody, ContentLengthAndChunkedAnswersAsTheyArrive) {
  struct Case {
    std::string name, response, body;
  };
  const std::vector<Case> cases = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
      {"lower-case header", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok", "ok"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n",
       "hello, world"},
      {"chunked, header in lower case, chunk extension and trailer",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\nA;x=1\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "0123456789"},
  };
  for (const auto& c : cases) {
    // Fed a byte at a time: nothing until the response is complete, then
    // the body, with the next response left in the buffer.
    std::string buf;
    const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx";
    for (size_t i = 0; i < c.response.size(); ++i) {
      EXPECT_FALSE(TakeHttpBody(buf)) << c.name << " at " << i;
      buf.push_back(c.response[i]);
    }
    buf += next;
    EXPECT_EQ(TakeHttpBody(buf), c.body) << c.name;
    EXPECT_EQ(buf, next) << c.name;
    EXPECT_EQ(TakeHttpBody(buf), "x") << c.name;
    EXPECT_TRUE(buf.empty()) << c.name;
  }
}

}  // namespace
}  // namespace bench
