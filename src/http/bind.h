#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "http/context.h"
#include "http/form_decode.h"
#include "json/bind.h"

namespace http {

// Stores form values into a record's fields; the first value of a key counts and keys
// match exactly. Absent keys leave fields as they are.
class FormBinder {
 public:
  explicit FormBinder(const Values& values) : values_(values) {}

  template <class T>
  void operator()(std::string_view key, T& field) {
    if (error_) return;
    if (const auto text = values_.Find(key)) error_ = form::Decode(key, *text, field);
  }

  common::Status status() const {
    if (!error_) return common::Ok();
    return common::Error{*error_};
  }

 private:
  const Values& values_;
  std::optional<std::string> error_;
};

// Whether the body is bound as JSON: a JSON Content-Type on any method but GET.
bool BindsJson(const Context& c);

// Binds the request onto `out` by its content type: a JSON body by the record's keys
// (letter case ignored, unknown keys ignored); anything else from FormValues(). Records
// list their fields with `template <class B> void Bind(B& b)` calling `b("key", field)`.
template <class T>
common::Status Bind(const Context& c, T& out) {
  if (BindsJson(c)) return json::BindBody(c.request().body(), out);
  auto values = c.FormValues();
  if (!values.ok()) return values.error();
  FormBinder binder(*values);
  out.Bind(binder);
  return binder.status();
}

}  // namespace http
