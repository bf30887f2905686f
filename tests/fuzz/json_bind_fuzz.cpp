// Binds arbitrary bytes as a JSON body onto a record with every supported field type, and
// checks the member list against Boost.JSON's own document parser: whatever it reads as
// an object without repeated keys must come back member for member.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/bind.h"
#include "json/bind.h"

namespace {

struct Everything {
  std::string Text;
  std::int64_t Int = 0;
  std::uint64_t Uint = 0;
  double Real = 0;
  bool Flag = false;
  std::optional<std::int64_t> Maybe;
  std::optional<common::Time> When;

  template <class B>
  void Bind(B& b) {
    b("text", Text);
    b("int", Int);
    b("uint", Uint);
    b("real", Real);
    b("flag", Flag);
    b("maybe", Maybe);
    b("when", When);
  }
};

json::Member::Kind KindOf(const boost::json::value& v) {
  using K = json::Member::Kind;
  switch (v.kind()) {
    case boost::json::kind::null:
      return K::kNull;
    case boost::json::kind::bool_:
      return K::kBool;
    case boost::json::kind::string:
      return K::kString;
    case boost::json::kind::object:
      return K::kObject;
    case boost::json::kind::array:
      return K::kArray;
    default:
      return K::kNumber;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(bytes), size);

  Everything record;
  (void)json::BindBody(body, record);
  http::Values form = http::ParseQuery(body);
  http::FormBinder binder(form);
  record.Bind(binder);
  (void)binder.status();

  boost::json::error_code ec;
  const boost::json::value doc = boost::json::parse(body, ec);
  if (ec || !doc.is_object()) return 0;
  const auto members = json::ParseBodyObject(body);
  if (!members.ok()) __builtin_trap();
  const auto& object = doc.as_object();
  if (members->size() != object.size()) return 0;  // repeated keys collapse in the document
  for (const auto& m : *members) {
    const auto* v = object.if_contains(m.key);
    if (v == nullptr || KindOf(*v) != m.kind) __builtin_trap();
    if (v->is_string() && v->as_string() != m.text) __builtin_trap();
  }
  return 0;
}
