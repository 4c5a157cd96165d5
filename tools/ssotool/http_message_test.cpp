/*
 * Runs the HTTP head parsers and writers on literal strings and hand-built fields, with no socket
 * or provider. Most cases pass a whole head through a parser and compare the resulting fields,
 * status or body length; the last test feeds written heads back into the parsers. Refusals must
 * arrive as HttpError, and some cases also compare its status or part of its text. The tests share
 * no state, so their order does not matter.
 */
#include "tools/ssotool/http_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ssotool {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

TEST(HttpMessage, ParsesARequestHead) {
  // The spaces around the Authorization value must be trimmed, and a Content-Length of 0 counts as
  // no body, so the request is taken.
  const HttpRequest request = ParseRequestHead(
      "GET /whoami?x=1 HTTP/1.1\r\nHost: localhost\r\n"
      "AUTHORIZATION:  Negotiate YIIC \r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/whoami?x=1");
  EXPECT_EQ(request.minorVersion, 1);
  EXPECT_THAT(request.fields,
              ElementsAre(Pair("host", "localhost"),
                          Pair("authorization", "Negotiate YIIC"),
                          Pair("content-length", "0")));
}

TEST(HttpMessage, RefusesRequestHeadsItCannotTake) {
  struct Case {
    const char* head;
    int status;
    const char* why;
  };
  // Each head ends with the empty line the parser requires, so the refusal comes from the defect
  // inside it. In "a\x01z" the z also ends the hex escape, since it is no hex digit.
  const Case cases[] = {
      {"GET / HTTP/2.0\r\n\r\n", kHttpVersionNotSupported, "not HTTP/1.x"},
      {"GET / HTTP/1.2\r\n\r\n", kHttpVersionNotSupported, "HTTP/1.0 or"},
      {"GET /\r\n\r\n", kHttpBadRequest, "request line"},
      {"GET  / HTTP/1.1\r\n\r\n", kHttpBadRequest, "request line"},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", kHttpBadRequest,
       "folded"},
      {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", kHttpBadRequest, "header line"},
      {"GET / HTTP/1.1\r\nBad name: x\r\n\r\n", kHttpBadRequest, "header line"},
      {"GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", kHttpBadRequest, "control"},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", kHttpContentTooLarge,
       "body"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       kHttpContentTooLarge, "body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    try {
      ParseRequestHead(c.head);
      // Without this failure a head that is wrongly accepted would pass unnoticed; it is not
      // fatal, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.status(), c.status);
      EXPECT_THAT(error.what(), HasSubstr(c.why));
    }
  }
}

TEST(HttpMessage, KeepAliveFollowsTheVersionAndConnectionOptions) {
  struct Case {
    HeaderFields fields;
    int minor;
    bool keeps;
  };
  // Names are in lower case because these fields bypass the parser that lowers them. Close wins
  // over keep-alive in one list, and counts in a second field too.
  const Case cases[] = {
      {{}, 1, true},
      {{}, 0, false},
      {{{"connection", "Keep-Alive"}}, 0, true},
      {{{"connection", "keep-alive, Close"}}, 1, false},
      {{{"connection", "upgrade"}, {"connection", "close"}}, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepsAlive(c.fields, c.minor), c.keeps);
}

TEST(HttpMessage, ParsesAResponseHeadAndItsBodyLength) {
  // Repeated lengths that agree are taken as one, 12 here; the differing 1 and 2 below are
  // refused.
  const HttpResponse response = ParseResponseHead(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
      "Content-Length: 12\r\nContent-Length: 12\r\n\r\n");
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.reason, "Unauthorized");
  EXPECT_EQ(ResponseBodyLength(response), 12u);
  EXPECT_EQ(ResponseBodyLength(ParseResponseHead("HTTP/1.0 200 OK\r\n\r\n")),
            std::nullopt);
  for (const char* head :
       {"HTTP/1.1 2000 OK\r\n\r\n", "HTTP/1.1 20x OK\r\n\r\n",
        "HTTP/1.1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"
        "Content-Length: 2\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
    SCOPED_TRACE(head);
    // Either call may throw: the check covers parsing and body length together.
    EXPECT_THROW(ResponseBodyLength(ParseResponseHead(head)), HttpError);
  }
}

TEST(HttpMessage, FindsNegotiateAmongOtherSchemes) {
  // The 24 bits split into 24, 0, 7 and 63, which base64 writes as YAH/ without padding.
  const std::vector<uint8_t> token = {0x60, 0x01, 0xff};
  EXPECT_EQ(NegotiateValue(token), "Negotiate YAH/");
  EXPECT_EQ(NegotiateValue({}), "Negotiate");

  const NegotiateField found =
      FindNegotiate({"Basic realm=\"x\"", "NTLM, negotiate YAH/"});
  EXPECT_TRUE(found.present);
  EXPECT_EQ(found.token, token);
  const NegotiateField bare = FindNegotiate({"Negotiate"});
  EXPECT_TRUE(bare.present);
  EXPECT_TRUE(bare.token.empty());
  // Neither a quoted parameter value nor a longer scheme name that begins with Negotiate may
  // match.
  EXPECT_FALSE(
      FindNegotiate({"Basic realm=\"Negotiate\"", "NegotiateX a"}).present);
  EXPECT_FALSE(FindNegotiate({}).present);
  try {
    FindNegotiate({"Negotiate Y*H/"});
    ADD_FAILURE() << "accepted";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.status(), kHttpBadRequest);
  }
}

TEST(HttpMessage, WritesHeadsThatParseBack) {
  const std::string head = ResponseHead(
      kHttpOk,
      {{"Content-Length", "0"}, {"WWW-Authenticate", "Negotiate YAH/"}});
  EXPECT_EQ(head,
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"
            "WWW-Authenticate: Negotiate YAH/\r\n\r\n");
  EXPECT_EQ(ParseResponseHead(head).status, kHttpOk);
  EXPECT_EQ(ParseRequestHead(RequestHead("GET", "/", {{"Host", "h"}})).target,
            "/");
}

}  // namespace
}  // namespace ssotool
