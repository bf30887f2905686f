#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.h"
#include "common/time.h"

// Binding of JSON request bodies onto records that list their fields through
// `template <class B> void Bind(B& b)` calling `b("key", field)` for each field.
namespace json {

// One member of the body's top-level object as the decoder saw it.
struct Member {
  enum class Kind { kNull, kBool, kNumber, kString, kObject, kArray };
  std::string key;
  Kind kind = Kind::kNull;
  std::string text;  // string content, number literal, or "true"/"false"
};

// Reads the first JSON value of `body` (text after it is ignored, as a stream decoder
// would). It must be an object, whose members come back in order, or null, which binds
// nothing. Empty, malformed or non-object bodies are errors.
common::Result<std::vector<Member>> ParseBodyObject(std::string_view body);

// RFC 3339 date-time: "2006-01-02T15:04:05[.999999999](Z|+07:00)"; nullopt when malformed
// or outside years 1 to 9999.
std::optional<common::Time> ParseRFC3339(std::string_view text);

// Each decoder stores the member's value in `out` or returns the failure's text. A JSON
// null leaves plain fields as they are and empties optional ones.
std::optional<std::string> Decode(const Member& m, std::string_view field, std::string& out);
std::optional<std::string> Decode(const Member& m, std::string_view field, std::int64_t& out);
std::optional<std::string> Decode(const Member& m, std::string_view field, std::int32_t& out);
std::optional<std::string> Decode(const Member& m, std::string_view field, std::uint64_t& out);
std::optional<std::string> Decode(const Member& m, std::string_view field, double& out);
std::optional<std::string> Decode(const Member& m, std::string_view field, bool& out);
std::optional<std::string> Decode(const Member& m, std::string_view field, common::Time& out);
std::optional<std::string> Decode(const Member& m, std::string_view field,
                                  std::optional<std::int64_t>& out);
std::optional<std::string> Decode(const Member& m, std::string_view field,
                                  std::optional<common::Time>& out);

// Which field each member lands in: the field whose name equals the key exactly, else the
// first whose name equals it ignoring letter case; -1 for unknown keys.
std::vector<int> AssignMembers(const std::vector<Member>& members,
                               const std::vector<std::string_view>& field_names);

// Collects a record's field names in declaration order.
class FieldNames {
 public:
  template <class T>
  void operator()(std::string_view key, T&) {
    names_.push_back(key);
  }
  const std::vector<std::string_view>& names() const { return names_; }

 private:
  std::vector<std::string_view> names_;
};

// Stores members into the fields that AssignMembers chose, in member order, so that of
// duplicate keys the last wins. Reports the failure of the earliest member that failed.
class ObjectBinder {
 public:
  ObjectBinder(const std::vector<Member>& members, std::vector<int> targets)
      : members_(members), targets_(std::move(targets)) {}

  template <class T>
  void operator()(std::string_view key, T& field) {
    const int index = next_field_++;
    for (std::size_t i = 0; i < members_.size() && i < first_error_member_; ++i) {
      if (targets_[i] != index) continue;
      if (auto error = Decode(members_[i], key, field)) {
        first_error_member_ = i;
        error_ = std::move(*error);
      }
    }
  }

  common::Status status() const {
    if (error_.empty()) return common::Ok();
    return common::Error{error_};
  }

 private:
  const std::vector<Member>& members_;
  std::vector<int> targets_;
  int next_field_ = 0;
  std::size_t first_error_member_ = static_cast<std::size_t>(-1);
  std::string error_;
};

// Binds a JSON body onto `out`.
template <class T>
common::Status BindBody(std::string_view body, T& out) {
  auto members = ParseBodyObject(body);
  if (!members.ok()) return members.error();
  FieldNames names;
  out.Bind(names);
  ObjectBinder binder(*members, AssignMembers(*members, names.names()));
  out.Bind(binder);
  return binder.status();
}

}  // namespace json
