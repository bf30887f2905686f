#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/time.h"

// The byte-exact JSON encoder of every answer: compact, members in declaration order,
// "<", ">", "&", U+2028 and U+2029 escaped, invalid UTF-8 bytes as \ufffd, shortest
// round-trip numbers, RFC 3339 date-times in the configured zone.
namespace json {

// An object member's name, fixed when the program is built. It is checked then to need no
// escaping, so writing it is a plain copy.
class Name {
 public:
  template <std::size_t N>
  consteval Name(const char (&text)[N]) : text_(text, N - 1) {
    for (const char c : text_) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
        throw "a member name must need no escaping";
      }
    }
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Writer {
 public:
  void Null();
  void Bool(bool v);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // NaN and infinities cannot be written: they mark the document as failed.
  void Double(double v);
  void String(std::string_view v);
  // In common::Loc (UTC while it is unset).
  void Time(const common::Time& t);
  // Inserts already-encoded JSON as one value.
  void Raw(std::string_view encoded);

  void BeginObject();
  void Key(Name key);
  void EndObject();
  void BeginArray();
  void EndArray();

  // Room for `bytes` more, so that a long document is not copied as it grows.
  void Reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }

  bool failed() const { return failed_; }
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();

  std::string out_;
  // One entry per open object or array: whether a value was written in it yet.
  std::vector<bool> has_value_;
  bool after_key_ = false;
  bool failed_ = false;
};

// Appends `s` as a JSON string literal with the escaping rules above.
void AppendQuoted(std::string& out, std::string_view s);
// Shortest round-trip decimal form, no exponent between 1e-6 and 1e21; false for NaN/Inf.
bool AppendDouble(std::string& out, double v);

// Written as [] (an empty list, as opposed to null).
struct EmptyList {};
inline constexpr EmptyList kEmptyList{};

template <class T>
concept JsonRecord = requires(const T& t, Writer& w) { t.WriteJson(w); };

// A record that knows how many bytes its encoding takes at most.
template <class T>
concept SizedJsonRecord = JsonRecord<T> && requires(const T& t) {
  { t.JsonSize() } -> std::convertible_to<std::size_t>;
};

inline void Write(Writer& w, std::nullptr_t) { w.Null(); }
inline void Write(Writer& w, EmptyList) {
  w.BeginArray();
  w.EndArray();
}
inline void Write(Writer& w, bool v) { w.Bool(v); }
inline void Write(Writer& w, double v) { w.Double(v); }
inline void Write(Writer& w, std::string_view v) { w.String(v); }
inline void Write(Writer& w, const std::string& v) { w.String(v); }
inline void Write(Writer& w, const char* v) { w.String(v); }
inline void Write(Writer& w, const common::Time& t) { w.Time(t); }

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void Write(Writer& w, T v) {
  if constexpr (std::is_signed_v<T>) {
    w.Int(v);
  } else {
    w.Uint(v);
  }
}

template <JsonRecord T>
void Write(Writer& w, const T& record) {
  record.WriteJson(w);
}

template <class T>
void Write(Writer& w, const std::optional<T>& v) {
  if (v) {
    Write(w, *v);
  } else {
    w.Null();
  }
}

template <class T>
void Write(Writer& w, const std::vector<T>& list) {
  if constexpr (SizedJsonRecord<T>) {
    std::size_t bytes = 2 + list.size();  // brackets and commas
    for (const auto& item : list) bytes += item.JsonSize();
    w.Reserve(bytes);
  }
  w.BeginArray();
  for (const auto& item : list) Write(w, item);
  w.EndArray();
}

// One object member.
template <class T>
void Field(Writer& w, Name key, const T& value) {
  w.Key(key);
  Write(w, value);
}

// The whole document for `value`, or nullopt when it cannot be encoded.
template <class T>
std::optional<std::string> Encode(const T& value) {
  Writer w;
  Write(w, value);
  if (w.failed()) return std::nullopt;
  return w.Take();
}

}  // namespace json
