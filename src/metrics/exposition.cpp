/*
 * Builds metrics in the Prometheus text format by appending to one string. Family writes the HELP
 * and TYPE lines and belongs before the samples of its metric. A sample line is then made in two
 * steps: Series writes the name and labels, and Value adds the number and ends the line, so the
 * two are called in pairs.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace metrics {

namespace {

// Backslash and line feed escaped; the double quote too inside a label value, where it would
// end the value (HELP text leaves it as it is).
std::string Escaped(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '"' && quote) {
      out += "\\\"";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) { return Escaped(value, true); }

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Plain decimals for the magnitudes of bucket bounds, sizes and counts ("0.0005" rather
  // than "5e-04"), so that an "le" label reads as operators write it in a query.
  const double magnitude = std::fabs(value);
  // Without the fixed format the shorter spelling wins, and 100000 would come out as 1e+05.
  const bool plain = value == 0 || (magnitude >= 1e-4 && magnitude < 1e15);
  char buf[64];
  const auto [end, ec] = plain
                             ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                             : std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  out_ += Escaped(help, false);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

// The suffix tells a histogram's series apart under one family name, and `extra` adds a label
// after the caller's own. With no labels from either, the braces are left out.
void Exposition::Series(std::string_view name, std::string_view suffix, Labels labels,
                        const Label* extra) {
  out_ += name;
  out_ += suffix;
  if (labels.size() == 0 && extra == nullptr) return;
  out_ += '{';
  bool first = true;
  const auto add = [&](const Label& label) {
    if (!first) out_ += ',';
    first = false;
    out_ += label.first;
    out_ += "=\"";
    out_ += EscapeLabelValue(label.second);
    out_ += '"';
  };
  for (const Label& label : labels) add(label);
  if (extra != nullptr) add(*extra);
  out_ += '}';
}

void Exposition::Value(std::string_view value) {
  out_ += ' ';
  out_ += value;
  out_ += '\n';
}

void Exposition::Sample(std::string_view name, Labels labels, double value) {
  Series(name, "", labels, nullptr);
  Value(FormatValue(value));
}

// Integers skip the conversion to double, which would round counts above 2^53.
void Exposition::Sample(std::string_view name, Labels labels, std::uint64_t value) {
  Series(name, "", labels, nullptr);
  Value(std::to_string(value));
}

void Exposition::Histogram(std::string_view name, Labels labels,
                           const HistogramSnapshot& snapshot) {
  // The counts are written as they stand, already cumulative. Bounds go from nanoseconds to
  // seconds, so 500000 becomes 0.0005, and an index past the last bound is labelled +Inf.
  for (std::size_t i = 0; i < snapshot.cumulative.size(); ++i) {
    const std::string bound = i < kBucketBoundsNs.size()
                                  ? FormatValue(static_cast<double>(kBucketBoundsNs[i]) / 1e9)
                                  : std::string("+Inf");
    const Label le{"le", bound};
    Series(name, "_bucket", labels, &le);
    Value(std::to_string(snapshot.cumulative[i]));
  }
  Series(name, "_sum", labels, nullptr);
  // The sum is turned into seconds like the bounds: 1500000000 is written as 1.5.
  Value(FormatValue(static_cast<double>(snapshot.sum_ns) / 1e9));
  Series(name, "_count", labels, nullptr);
  Value(std::to_string(snapshot.count()));
}

}  // namespace metrics
