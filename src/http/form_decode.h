#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.h"

// Text-to-field conversions of form binding. Each stores the value or returns the
// failure's text. Empty text stores the zero value: clients send empty inputs for
// fields they leave blank.
namespace http::form {

std::optional<std::string> Decode(std::string_view field, std::string_view text, std::string& out);
std::optional<std::string> Decode(std::string_view field, std::string_view text, std::int64_t& out);
std::optional<std::string> Decode(std::string_view field, std::string_view text, std::int32_t& out);
std::optional<std::string> Decode(std::string_view field, std::string_view text,
                                  std::uint64_t& out);
// Accepts decimal and hexadecimal ("0x1p-2") numbers, "Inf", "Infinity" and "NaN" in any
// letter case; what to do with the special values is the caller's business.
std::optional<std::string> Decode(std::string_view field, std::string_view text, double& out);
// "1", "t", "T", "true", "TRUE", "True" and their false counterparts.
std::optional<std::string> Decode(std::string_view field, std::string_view text, bool& out);
std::optional<std::string> Decode(std::string_view field, std::string_view text, common::Time& out);

// A present key fills an optional field, even with empty text (which stores zero).
template <class T>
std::optional<std::string> Decode(std::string_view field, std::string_view text,
                                  std::optional<T>& out) {
  T value{};
  if (auto error = Decode(field, text, value)) return error;
  out = std::move(value);
  return std::nullopt;
}

}  // namespace http::form
