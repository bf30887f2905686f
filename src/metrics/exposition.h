#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/histogram.h"

namespace metrics {

using Label = std::pair<std::string_view, std::string_view>;
using Labels = std::initializer_list<Label>;

// A label value as the text format carries it between double quotes: backslash, double
// quote and line feed escaped with a backslash; every other byte as it is.
std::string EscapeLabelValue(std::string_view value);

// A sample value: the shortest text that reads back as the same double, without an exponent
// from 1e-4 up to 1e15; "+Inf", "-Inf" and "NaN" for the special values.
std::string FormatValue(double value);

// Builds a scrape's text in the text exposition format 0.0.4: each family's HELP and TYPE
// lines followed by its samples. Metric and label names are the caller's constants.
class Exposition {
 public:
  // type: "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, Labels labels, double value);
  void Sample(std::string_view name, Labels labels, std::uint64_t value);
  // The _bucket series (cumulative, "le" after the given labels, ending in +Inf), _sum in
  // seconds and _count of a histogram family.
  void Histogram(std::string_view name, Labels labels, const HistogramSnapshot& snapshot);

  const std::string& text() const { return out_; }

 private:
  void Series(std::string_view name, std::string_view suffix, Labels labels, const Label* extra);
  void Value(std::string_view value);

  std::string out_;
};

}  // namespace metrics
