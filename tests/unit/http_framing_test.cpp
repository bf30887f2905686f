/*
 * Sends raw request bytes, well-formed and malformed, to a running server and checks where it
 * takes a request to end. A table pairs request text with the expected echo, or with null for a
 * refusal. The one test plays the table over real connections, putting a second request directly
 * behind the first. The second answer, or its absence, shows whether the server and the table
 * agree on the first request's length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/router.h"
#include "http_server_util.h"

namespace {

using http::bhttp::verb;
using http_test::RawClient;

// Every case is followed, on the same keep-alive connection, by this second request. When
// the first is refused, answering the second would mean some bytes were framed as a request
// that another reader of the same stream may have taken as body, or the other way round.
const std::string kSecond = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";

struct Case {
  // Printed with each check, since the assertions sit in a loop and would not otherwise tell which
  // row failed.
  const char* name;
  std::string request;
  const char* answer;  // the body of an accepted request's answer; null when refused
};

// Adds the blank line after the fields itself, so a non-empty `fields` must end in CRLF. No
// Content-Length is computed: a case states its own framing, right or wrong, and `body` goes out
// byte for byte.
std::string Post(const std::string& fields, const std::string& body) {
  return "POST /echo HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + body;
}

const std::vector<Case>& Cases() {
  // Built on the first call and kept, so the returned reference stays valid. Rows with a NUL byte
  // pass an explicit length of 32, because construction from a plain literal would stop at the NUL
  // and send a cut request.
  static const std::vector<Case> cases = {
      // Transfer-Encoding: exactly one "chunked", alone, on HTTP/1.1.
      {"chunked then identity, with a length",
       Post("Transfer-Encoding: chunked, identity\r\nContent-Length: 4\r\n", "abcd"), nullptr},
      {"an unknown coding, no length", Post("Transfer-Encoding: gzip\r\n", ""), nullptr},
      {"identity", Post("Transfer-Encoding: identity\r\n", ""), nullptr},
      {"chunked twice in one line", Post("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"),
       nullptr},
      {"chunked on two lines",
       Post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), nullptr},
      {"chunked with a length",
       Post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"), nullptr},
      {"chunked on HTTP/1.0",
       "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       nullptr},
      {"an empty coding", Post("Transfer-Encoding: \r\n", ""), nullptr},
      // Content-Length: decimal digits, repeated only as the same number.
      {"two different lengths", Post("Content-Length: 4\r\nContent-Length: 5\r\n", "abcd"),
       nullptr},
      {"a list of different lengths", Post("Content-Length: 4, 5\r\n", "abcd"), nullptr},
      {"a signed length", Post("Content-Length: +4\r\n", "abcd"), nullptr},
      {"a negative length", Post("Content-Length: -4\r\n", "abcd"), nullptr},
      {"a hexadecimal length", Post("Content-Length: 0x4\r\n", "abcd"), nullptr},
      {"an empty length", Post("Content-Length: \r\n", ""), nullptr},
      {"an empty list element", Post("Content-Length: 4,,4\r\n", "abcd"), nullptr},
      // Field lines.
      {"a folded field", "GET /fast HTTP/1.1\r\nHost: x\r\nX-A: b\r\n c\r\n\r\n", nullptr},
      {"a length hidden in a fold", Post("X-A: b\r\n Content-Length: 4\r\n", "abcd"), nullptr},
      {"a field starting with white space", "GET /fast HTTP/1.1\r\n Host: x\r\n\r\n", nullptr},
      {"space before the colon", "GET /fast HTTP/1.1\r\nHost : x\r\n\r\n", nullptr},
      {"tab before the colon", "GET /fast HTTP/1.1\r\nHost\t: x\r\n\r\n", nullptr},
      {"NUL in a value", std::string("GET /fast HTTP/1.1\r\nX-A: a\0b\r\n\r\n", 32), nullptr},
      {"bare CR in a value", "GET /fast HTTP/1.1\r\nX-A: a\rb\r\n\r\n", nullptr},
      {"a control byte in a value", "GET /fast HTTP/1.1\r\nX-A: a\x01z\r\n\r\n", nullptr},
      {"DEL in a value", "GET /fast HTTP/1.1\r\nX-A: a\x7fz\r\n\r\n", nullptr},
      // The request line.
      {"NUL in the target", std::string("GET /fa\0st HTTP/1.1\r\nHost: x\r\n\r\n", 32), nullptr},
      {"a control byte in the target", "GET /fa\x01st HTTP/1.1\r\nHost: x\r\n\r\n", nullptr},
      {"bare CR in the request line", "GET /fast HTTP/1.1\rHost: x\r\n\r\n", nullptr},
      // What stays accepted.
      {"chunked in any case, with white space",
       Post("Transfer-Encoding:  ChUnKeD \r\n", "4\r\nabcd\r\n0\r\n\r\n"), "abcd"},
      {"the same length twice", Post("Content-Length: 4\r\nContent-Length: 4\r\n", "abcd"), "abcd"},
      {"the same length in a list", Post("Content-Length: 4, 4\r\n", "abcd"), "abcd"},
      {"tab and 8-bit bytes in a value", "GET /fast HTTP/1.1\r\nX-A: a\tb\xe9\r\n\r\n", "fast"},
  };
  return cases;
}

TEST(FramingTest, RefusedRequestsCloseBeforeAnythingPipelinedIsAnswered) {
  http::Router router;
  router.SetDebug(false);
  const http::RouteOptions inline_route{.runs = http::Runs::kInline};
  router.Handle(verb::get, "/fast", {[](http::Context& c) { c.Write(200, "text/plain", "fast"); }},
                inline_route);
  // Echoing the body makes the framing visible: the answer holds exactly the bytes that the server
  // took as body.
  router.Handle(verb::post, "/echo",
                {[](http::Context& c) { c.Write(200, "text/plain", c.request().body()); }},
                inline_route);
  http_test::RunningServer server(router, {});
  ASSERT_TRUE(server.listening());

  for (const Case& c : Cases()) {
    // A fresh connection per case, because a refused one is closed and could not carry the next
    // row.
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    // Both requests leave in one send, so the second is normally waiting behind the first while
    // the server still decides about it. Sent after the first answer, it would not test what
    // happens to bytes already received.
    client.Send(c.request + kSecond);
    const auto first = client.Read();
    ASSERT_TRUE(first) << c.name;
    if (c.answer == nullptr) {
      EXPECT_EQ(first->result_int(), 400u) << c.name;
      EXPECT_FALSE(first->keep_alive()) << c.name;
      // An empty read means the connection ended without another answer. With a 400 alone, the
      // server could still go on to treat leftover bytes such as "abcd" as the start of a request.
      EXPECT_FALSE(client.Read()) << c.name << ": the pipelined request was answered";
      continue;
    }
    EXPECT_EQ(first->result_int(), 200u) << c.name;
    EXPECT_EQ(first->body(), c.answer) << c.name;
    const auto second = client.Read();
    ASSERT_TRUE(second) << c.name;
    // Proves that the first request ended where it should. For "Content-Length: 4, 4" with "abcd",
    // taking fewer than 4 bytes would leave a rest in front of "GET /fast", and taking more would
    // eat into it; neither gives "fast" here.
    EXPECT_EQ(second->body(), "fast") << c.name;
  }
}

}  // namespace
