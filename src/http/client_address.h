#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "http/context.h"

namespace http {

// The peers whose X-Forwarded-For is believed (HTTP_TRUSTED_PROXIES): addresses and CIDR
// blocks, IPv4 and IPv6. An IPv4 address written in its IPv4-mapped IPv6 form is the IPv4
// address, for the peers and the entries alike.
class TrustedProxies {
 public:
  // The default: the loopback addresses, 127.0.0.0/8 and ::1.
  TrustedProxies();

  // A comma-separated list of addresses and blocks ("10.0.0.0/8, 192.0.2.7, fd00::/8"),
  // blanks around each entry ignored; empty text (the setting unset) gives the default and
  // "none" trusts no peer. Anything else fails with a message naming the setting and the
  // entry: an entry that is neither an address nor address/prefix, a prefix past the
  // address's width (32 or 128), an empty entry, an IPv6 zone ("%eth0").
  static common::Result<TrustedProxies> Parse(std::string_view text);

  bool Contains(const boost::asio::ip::address& address) const;
  // The entries in force, in canonical form ("127.0.0.0/8,::1"; "none" for no entry).
  std::string Describe() const;

 private:
  struct Block {
    bool v4 = false;
    std::array<std::uint8_t, 16> bytes{};  // the network, its host bits cleared
    unsigned prefix = 0;
  };
  std::vector<Block> blocks_;
};

// The address an IPv4-mapped IPv6 address stands for; any other address as it is.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

// The client of a request that came from `peer` (its text form, as the socket gives it):
// - from a peer that is not trusted: the peer, whatever the headers say;
// - from a trusted peer, with X-Forwarded-For (its field lines read as one list): walking the
//   list from the right, the first address that is not itself trusted; when every address is
//   trusted, the left-most; when an element is not an address, the last trusted address
//   passed before it (the peer when it is the right-most element). Empty elements are
//   skipped; a header with none but empty ones counts as absent;
// - from a trusted peer without it: X-Real-IP when it is an address, else the peer.
// Addresses come back in canonical text (IPv4-mapped ones as IPv4).
std::string ClientAddress(const Request& request, std::string_view peer,
                          const TrustedProxies& trusted);

}  // namespace http
