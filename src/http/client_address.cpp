/*
 * Works out which address a request came from when proxies stand in front of the server.
 * TrustedProxies::Parse turns the setting into address blocks, and ClientAddress reads the
 * forwarding headers only when the direct peer lies in one of them. It then walks the forwarded
 * list from the right to the first address outside the blocks. Addresses are unmapped before they
 * are compared, so an IPv4 address matches whether or not it arrives in its IPv6 form.
 */
#include "http/client_address.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/text.h"

namespace http {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSetting = "HTTP_TRUSTED_PROXIES";
constexpr std::string_view kExpected =
    "; expected comma-separated IP addresses and CIDR blocks (e.g. 127.0.0.1, 10.0.0.0/8, "
    "fd00::/8), or none";

std::optional<asio::ip::address> ParseAddress(std::string_view text) {
  // A zone ("fe80::1%eth0") names an interface of one host, not an address a proxy sees.
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return Unmapped(address);
}

// An IPv4 address fills the first four bytes and leaves the rest zero. The bytes alone do not tell
// the families apart, so Contains compares the family as well.
std::array<std::uint8_t, 16> BytesOf(const asio::ip::address& address) {
  std::array<std::uint8_t, 16> out{};
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.begin());
  } else {
    const auto b = address.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), out.begin());
  }
  return out;
}

// Whether the first `prefix` bits of `a` and `b` agree.
bool SamePrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                unsigned prefix) {
  std::size_t i = 0;
  for (; prefix >= 8; prefix -= 8, ++i) {
    if (a[i] != b[i]) return false;
  }
  // With a prefix of 128 the loop leaves `i` at 16, past the end, so the return must come before
  // a[i] is read. For a prefix of 12 one whole byte is compared and the mask 0xF0 covers the 4
  // bits left.
  if (prefix == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - prefix));
  return (a[i] & mask) == (b[i] & mask);
}

void ClearHostBits(std::array<std::uint8_t, 16>& bytes, unsigned prefix) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned first_bit = static_cast<unsigned>(i) * 8;
    if (first_bit >= prefix) {
      bytes[i] = 0;
    } else if (prefix - first_bit < 8) {
      bytes[i] &= static_cast<std::uint8_t>(0xFF << (8 - (prefix - first_bit)));
    }
  }
}

common::Error Malformed(std::string_view entry, std::string_view why) {
  return common::Error{std::string(kSetting) + ": " + common::Quote(entry) + " " +
                       std::string(why) + std::string(kExpected)};
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Canonical(const asio::ip::address& address) { return Unmapped(address).to_string(); }

}  // namespace

asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

TrustedProxies::TrustedProxies() {
  blocks_.push_back(Block{.v4 = true, .bytes = {127}, .prefix = 8});
  Block loopback6{.v4 = false, .bytes = {}, .prefix = 128};
  loopback6.bytes[15] = 1;
  blocks_.push_back(loopback6);
}

// Blank text keeps the loopback defaults of the constructor, "none" leaves no blocks at all, and a
// list replaces the defaults instead of adding to them. The first bad entry fails the whole
// setting.
common::Result<TrustedProxies> TrustedProxies::Parse(std::string_view text) {
  TrustedProxies out;
  if (common::Trim(text, common::kHttpSpace).empty()) return out;
  out.blocks_.clear();
  if (common::Trim(text, common::kHttpSpace) == "none") return out;
  while (true) {
    // Without a comma, substr takes the rest of the text and the loop ends after this entry. A
    // trailing comma leaves empty text for one more round, which is how it gets reported as an
    // empty entry.
    const std::size_t comma = text.find(',');
    const std::string_view entry = common::Trim(text.substr(0, comma), common::kHttpSpace);
    if (entry.empty()) {
      return common::Error{std::string(kSetting) +
                           ": an empty entry (a comma at either end, or two in a row)" +
                           std::string(kExpected)};
    }
    const std::size_t slash = entry.find('/');
    const auto address = ParseAddress(entry.substr(0, slash));
    if (!address) return Malformed(entry, "is not an IP address or CIDR block");
    // ParseAddress has already unmapped the address, so a colon in the entry is the remaining sign
    // that it was written in IPv6 form.
    const bool mapped = address->is_v4() && entry.find(':') != std::string_view::npos;
    const unsigned width = address->is_v4() ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      unsigned written = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), written);
      // An IPv4-mapped block counts its prefix over the IPv6 width: ::ffff:10.0.0.0/104.
      const unsigned written_width = mapped ? 128 : width;
      if (!IsDigits(digits) || ec != std::errc() || end != digits.data() + digits.size() ||
          written > written_width || (mapped && written < 96)) {
        return Malformed(entry, "has a prefix length outside 0 to " +
                                    std::to_string(mapped ? 128 : width) +
                                    (mapped ? " (96 at least for an IPv4-mapped block)" : ""));
      }
      // The 96 bits of the mapping prefix are taken off, so /104 over the IPv6 width is stored as
      // /8 over the IPv4 one.
      prefix = mapped ? written - 96 : written;
    }
    Block block{.v4 = address->is_v4(), .bytes = BytesOf(*address), .prefix = prefix};
    ClearHostBits(block.bytes, prefix);
    out.blocks_.push_back(block);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

bool TrustedProxies::Contains(const asio::ip::address& raw) const {
  const asio::ip::address address = Unmapped(raw);
  const auto bytes = BytesOf(address);
  return std::any_of(blocks_.begin(), blocks_.end(), [&](const Block& b) {
    return b.v4 == address.is_v4() && SamePrefix(b.bytes, bytes, b.prefix);
  });
}

std::string TrustedProxies::Describe() const {
  // An empty list prints as the same word that Parse accepts for it.
  if (blocks_.empty()) return "none";
  std::string out;
  for (const Block& b : blocks_) {
    if (!out.empty()) out += ',';
    if (b.v4) {
      asio::ip::address_v4::bytes_type v4{};
      std::copy_n(b.bytes.begin(), 4, v4.begin());
      out += asio::ip::address_v4(v4).to_string();
    } else {
      asio::ip::address_v6::bytes_type v6{};
      std::copy_n(b.bytes.begin(), 16, v6.begin());
      out += asio::ip::address_v6(v6).to_string();
    }
    // A block of full width is a single address and is printed without its prefix.
    if (b.prefix != (b.v4 ? 32u : 128u)) out += "/" + std::to_string(b.prefix);
  }
  return out;
}

std::string ClientAddress(const Request& request, std::string_view peer_text,
                          const TrustedProxies& trusted) {
  const auto peer = ParseAddress(peer_text);
  // The headers of a peer outside the blocks are ignored, as any client can write them; its own
  // text is returned unchanged.
  if (!peer || !trusted.Contains(*peer)) return std::string(peer_text);

  // The field lines of X-Forwarded-For, in order, are one list; its elements from the right.
  std::vector<std::string_view> elements;
  for (auto [it, end] = request.equal_range("X-Forwarded-For"); it != end; ++it) {
    std::string_view list = it->value();
    while (true) {
      const std::size_t comma = list.find(',');
      const std::string_view element = common::Trim(list.substr(0, comma), common::kHttpSpace);
      // Empty elements are skipped, so a header holding only commas counts as absent and X-Real-IP
      // is tried. The stored views point into the request's own fields.
      if (!element.empty()) elements.push_back(element);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (!elements.empty()) {
    asio::ip::address nearest = *peer;  // the last trusted hop passed on the way left
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      const auto hop = ParseAddress(*it);
      // Nothing beyond an unreadable element can be relied on, so the walk stops and the last
      // trusted hop is the answer, or the peer when there was none.
      if (!hop) break;
      if (!trusted.Contains(*hop)) return Canonical(*hop);
      nearest = *hop;
    }
    // Also reached when every element is trusted; `nearest` is then the leftmost one.
    return Canonical(nearest);
  }
  // Consulted only when X-Forwarded-For named nothing. The value must be one address, and if it
  // does not parse the peer's text is used.
  if (const auto it = request.find("X-Real-IP"); it != request.end()) {
    if (const auto real = ParseAddress(common::Trim(it->value(), common::kHttpSpace))) {
      return Canonical(*real);
    }
  }
  return std::string(peer_text);
}

}  // namespace http
