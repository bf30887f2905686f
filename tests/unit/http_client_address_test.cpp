/*
 * Checks how a list of trusted proxies is read from text, and how the client address of a request
 * is chosen from its peer, that list and the forwarding headers. Small helpers turn table text
 * into a parsed list and a membership test. The first two tests cover accepted and refused lists;
 * the third parses a list for each case, builds a request with the given headers and compares the
 * chosen address. Lists are written in the tables as a user would configure them, so the third
 * test depends on the parsing rules the first one pins, such as empty text meaning loopback.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <string>
#include <utility>
#include <vector>

#include "http/client_address.h"
#include "http_test_util.h"

namespace {

using http::ClientAddress;
using http::TrustedProxies;
using http_test::MakeRequest;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure it
// hands back a default list, so the case goes on without reading a result that is not there.
TrustedProxies Parsed(const std::string& text) {
  auto parsed = TrustedProxies::Parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().message);
  return parsed.ok() ? *parsed : TrustedProxies{};
}

// make_address throws on text that is not an address, so the tables must give valid addresses for
// membership checks.
bool Trusts(const TrustedProxies& t, const std::string& address) {
  return t.Contains(boost::asio::ip::make_address(address));
}

TEST(TrustedProxiesTest, ParsesAddressesAndBlocks) {
  const struct {
    // The second string is the normalized form: host bits cleared, IPv6 shortened, spaces dropped,
    // while order and duplicates are kept.
    std::string text, described;
    // Addresses just past the edge of a block are listed as outside where they can show a prefix
    // that is off by one bit.
    std::vector<std::string> inside, outside;
  } cases[] = {
      {"",
       "127.0.0.0/8,::1",
       {"127.0.0.1", "127.255.255.254", "::1", "::ffff:127.0.0.1"},
       {"10.0.0.1", "::2", "128.0.0.1", "::"}},
      {"  ", "127.0.0.0/8,::1", {"127.0.0.1"}, {"10.0.0.1"}},
      {"none", "none", {}, {"127.0.0.1", "::1"}},
      {" none ", "none", {}, {"127.0.0.1"}},
      {"10.0.0.0/8, 192.0.2.7 ,fd00::/8",
       "10.0.0.0/8,192.0.2.7,fd00::/8",
       {"10.1.2.3", "192.0.2.7", "fd12::1", "::ffff:10.9.9.9"},
       {"11.0.0.1", "192.0.2.8", "fe00::1", "127.0.0.1", "::1"}},
      // Host bits of a block are dropped; /0 is every address of its family.
      {"10.1.2.3/8", "10.0.0.0/8", {"10.200.0.1"}, {"11.0.0.0"}},
      {"0.0.0.0/0", "0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {"::1", "2001:db8::1"}},
      {"::/0", "::/0", {"::1", "2001:db8::1"}, {"1.2.3.4"}},
      {"172.16.0.0/12", "172.16.0.0/12", {"172.31.255.255"}, {"172.32.0.0", "172.15.255.255"}},
      {"2001:db8:0:0:0:0:0:1/127",
       "2001:db8::/127",
       {"2001:db8::", "2001:db8::1"},
       {"2001:db8::2"}},
      {"192.0.2.0/25", "192.0.2.0/25", {"192.0.2.127"}, {"192.0.2.128"}},
      // An IPv4-mapped entry is the IPv4 address or block.
      {"::ffff:10.0.0.1", "10.0.0.1", {"10.0.0.1", "::ffff:10.0.0.1"}, {"10.0.0.2"}},
      {"::ffff:10.0.0.0/104", "10.0.0.0/8", {"10.3.4.5"}, {"11.0.0.0"}},
      {"::1,::1", "::1,::1", {"::1"}, {"::2"}},
  };
  for (const auto& c : cases) {
    // The trace adds the list text to a failure, since the lines below are shared by the whole
    // table.
    SCOPED_TRACE(c.text);
    const TrustedProxies t = Parsed(c.text);
    EXPECT_EQ(t.Describe(), c.described);
    for (const auto& a : c.inside) EXPECT_TRUE(Trusts(t, a)) << a;
    for (const auto& a : c.outside) EXPECT_FALSE(Trusts(t, a)) << a;
  }
}

TEST(TrustedProxiesTest, RefusesMalformedLists) {
  const struct {
    // The second string is a part of the message; some cases leave out the allowed range.
    std::string text, names;
  } cases[] = {
      {"10.0.0.0/33", "\"10.0.0.0/33\" has a prefix length outside 0 to 32"},
      {"::/129", "\"::/129\" has a prefix length outside 0 to 128"},
      {"10.0.0.0/", "\"10.0.0.0/\" has a prefix length"},
      {"10.0.0.0/-1", "\"10.0.0.0/-1\" has a prefix length"},
      {"10.0.0.0/+8", "\"10.0.0.0/+8\" has a prefix length"},
      {"10.0.0.0/8x", "\"10.0.0.0/8x\" has a prefix length"},
      {"10.0.0.0/8/8", "\"10.0.0.0/8/8\" has a prefix length"},
      {"10.0.0.0/99999999999", "\"10.0.0.0/99999999999\" has a prefix length"},
      {"::ffff:10.0.0.0/95", "\"::ffff:10.0.0.0/95\" has a prefix length outside 0 to 128"},
      {"localhost", "\"localhost\" is not an IP address or CIDR block"},
      {"10.0.0", "\"10.0.0\" is not an IP address or CIDR block"},
      {"256.0.0.1", "\"256.0.0.1\" is not an IP address or CIDR block"},
      {"10.0.0.1:80", "\"10.0.0.1:80\" is not an IP address or CIDR block"},
      {"[::1]", "\"[::1]\" is not an IP address or CIDR block"},
      {"fe80::1%eth0", "\"fe80::1%eth0\" is not an IP address or CIDR block"},
      {"/8", "\"/8\" is not an IP address or CIDR block"},
      {"10.0.0.1 10.0.0.2", "\"10.0.0.1 10.0.0.2\" is not an IP address or CIDR block"},
      {"NONE", "\"NONE\" is not an IP address or CIDR block"},
      {"none,10.0.0.1", "\"none\" is not an IP address or CIDR block"},
      {"10.0.0.1,", "an empty entry"},
      {",10.0.0.1", "an empty entry"},
      {"10.0.0.1,,10.0.0.2", "an empty entry"},
      {"10.0.0.1, ,10.0.0.2", "an empty entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = TrustedProxies::Parse(c.text);
    // Must stop the test on failure, because error() is read next.
    ASSERT_FALSE(parsed.ok());
    const std::string& message = parsed.error().message;
    // rfind with position 0 can match only at the start, so this checks a prefix: the message must
    // open with the setting's name.
    EXPECT_EQ(message.rfind("HTTP_TRUSTED_PROXIES: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.names), std::string::npos) << message;
    EXPECT_NE(message.find("expected comma-separated IP addresses and CIDR blocks"),
              std::string::npos)
        << message;
  }
}

// The client of a request, by peer, trusted list and headers.
TEST(ClientAddressTest, BelievesForwardedForOnlyFromTrustedPeers) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const struct {
    // An empty trusted text means the loopback default. The peer decides first: when it is not
    // trusted, neither header is used.
    std::string name, trusted, peer;
    // A vector of pairs keeps repeated names and their order. Two X-Forwarded-For lines are read
    // as one list, so the end of the last line is looked at first.
    Headers headers;
    std::string want;
  } cases[] = {
      {"no header", "", "127.0.0.1", {}, "127.0.0.1"},
      {"trusted peer, one address",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.5"}},
       "203.0.113.5"},
      {"untrusted peer: header ignored",
       "",
       "198.51.100.9",
       {{"X-Forwarded-For", "203.0.113.5"}},
       "198.51.100.9"},
      {"untrusted peer: X-Real-IP ignored",
       "",
       "198.51.100.9",
       {{"X-Real-IP", "203.0.113.5"}},
       "198.51.100.9"},
      {"loopback not trusted when the list says otherwise",
       "10.0.0.0/8",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.5"}},
       "127.0.0.1"},
      {"trust none", "none", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.5"}}, "127.0.0.1"},
      {"right-most untrusted wins over forged left entries",
       "10.0.0.0/8",
       "10.0.0.2",
       {{"X-Forwarded-For", "1.1.1.1, 2.2.2.2, 203.0.113.5"}},
       "203.0.113.5"},
      {"trusted hops on the right are skipped",
       "10.0.0.0/8",
       "10.0.0.2",
       {{"X-Forwarded-For", "1.1.1.1, 203.0.113.5, 10.0.0.7, 10.0.0.3"}},
       "203.0.113.5"},
      {"all trusted: the left-most",
       "10.0.0.0/8",
       "10.0.0.2",
       {{"X-Forwarded-For", "10.0.0.9, 10.0.0.8"}},
       "10.0.0.9"},
      {"an element that is not an address stops the walk",
       "10.0.0.0/8",
       "10.0.0.2",
       {{"X-Forwarded-For", "203.0.113.5, junk, 10.0.0.8"}},
       "10.0.0.8"},
      {"the right-most element is not an address: the peer",
       "10.0.0.0/8",
       "10.0.0.2",
       {{"X-Forwarded-For", "203.0.113.5, unknown"}},
       "10.0.0.2"},
      {"an address with a port is not an address",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.5:4711"}},
       "127.0.0.1"},
      {"a zone is not accepted",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", "fe80::1%eth0"}},
       "127.0.0.1"},
      {"field lines are one list, in order",
       "10.0.0.0/8",
       "10.0.0.2",
       {{"X-Forwarded-For", "1.1.1.1, 203.0.113.5"}, {"X-Forwarded-For", "10.0.0.4"}},
       "203.0.113.5"},
      {"the last field line counts first",
       "10.0.0.0/8",
       "10.0.0.2",
       {{"X-Forwarded-For", "10.0.0.4"}, {"X-Forwarded-For", "198.51.100.1"}},
       "198.51.100.1"},
      {"empty elements are skipped",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", " ,203.0.113.5,, "}},
       "203.0.113.5"},
      {"only empty elements: X-Real-IP",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", " , "}, {"X-Real-IP", "198.51.100.4"}},
       "198.51.100.4"},
      {"X-Real-IP from a trusted peer",
       "",
       "127.0.0.1",
       {{"X-Real-IP", " 198.51.100.4 "}},
       "198.51.100.4"},
      {"X-Forwarded-For before X-Real-IP",
       "",
       "127.0.0.1",
       {{"X-Real-IP", "198.51.100.4"}, {"X-Forwarded-For", "203.0.113.5"}},
       "203.0.113.5"},
      {"X-Real-IP not an address: the peer",
       "",
       "127.0.0.1",
       {{"X-Real-IP", "nobody"}},
       "127.0.0.1"},
      {"IPv6 peer and client", "", "::1", {{"X-Forwarded-For", "2001:DB8:0:0::7"}}, "2001:db8::7"},
      {"IPv6 blocks",
       "2001:db8:1::/48",
       "2001:db8:1::9",
       {{"X-Forwarded-For", "2001:db8:2::1, 2001:db8:1::5"}},
       "2001:db8:2::1"},
      {"IPv4-mapped client comes back as IPv4",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", "::ffff:203.0.113.5"}},
       "203.0.113.5"},
      {"IPv4-mapped trusted hop is skipped",
       "10.0.0.0/8",
       "10.0.0.2",
       {{"X-Forwarded-For", "203.0.113.5, ::ffff:10.0.0.3"}},
       "203.0.113.5"},
      {"header name in any case",
       "",
       "127.0.0.1",
       {{"x-forwarded-for", "203.0.113.5"}},
       "203.0.113.5"},
      {"a peer that is not an address is kept", "", "", {{"X-Forwarded-For", "203.0.113.5"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed anew for each case, so no case depends on the list of another.
    const TrustedProxies trusted = Parsed(c.trusted);
    const auto req = MakeRequest(http::bhttp::verb::get, "/", "", "", c.headers);
    // The result is compared as text, so its form counts too: 2001:DB8:0:0::7 must come back as
    // 2001:db8::7, and a mapped IPv4 address in dotted form.
    EXPECT_EQ(ClientAddress(req, c.peer, trusted), c.want);
  }
}

}  // namespace
