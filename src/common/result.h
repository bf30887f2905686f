#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace common {

// What kind of failure an error value stands for; handlers mostly show only the text.
enum class ErrorKind {
  kGeneric,
  kNotFound,  // a single-row lookup found nothing ("record not found")
  kDatabase,  // the database refused or the connection failed
  // A statement sent after its step returned (db::Tx::ExecLater) failed; the text is
  // already in that step's words and is passed on unchanged.
  kEarlierStatement,
  kDuplicate,  // the write would repeat what may exist once (a second vote for an address)
  // A statement that made several steps' changes at once failed; which step's words the
  // answer takes is known only by running the steps one by one (in a fresh transaction).
  kStepUnknown,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kGeneric;
  // The database's own code for what went wrong, empty when it gave none: the SQLSTATE on
  // PostgreSQL ("40P01"), the error number on MariaDB ("1213"). It is kept when the text is
  // reworded, so that callers can still tell a conflict worth running again (db::Retryable).
  std::string code{};

  static Error NotFound() { return {"record not found", ErrorKind::kNotFound}; }
  bool IsNotFound() const { return kind == ErrorKind::kNotFound; }
  bool IsEarlierStatement() const { return kind == ErrorKind::kEarlierStatement; }
};

// `text` in place of `cause`'s own, keeping the database's code.
inline Error Reworded(std::string text, const Error& cause) {
  return {std::move(text), ErrorKind::kGeneric, cause.code};
}

// A value or the error that prevented it. Errors travel as values from the data-access
// operation to the handler; exceptions are reserved for the unexpected.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace common
