/*
 * Parses a multipart/form-data body by moving forward through a view of it. MultipartBoundary
 * takes the boundary out of the Content-Type value, and ParseMultipart hands it with the body to a
 * Reader made for a single Read. The Reader takes pos_ past the preamble, then for each part
 * through headers, content and the next delimiter line, until a final delimiter sets done_. These
 * steps share pos_ and nl_ and depend on running in that order. Field values are copied into the
 * form, but file contents stay views, so the body must outlive the form's files.
 */
#include "http/multipart.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/text.h"
#include "http/media_type.h"

namespace http {

namespace {

// Owns its strings because folded lines are appended to the value, which a view into the body
// could not hold.
struct Header {
  std::string name;
  std::string value;
};

// A header line's value without the white space around it (and a stray CR at its end).
std::string_view TrimmedValue(std::string_view s) {
  return common::TrimRight(common::TrimLeft(s, common::kHttpSpace), " \t\r");
}

// The first header of a repeated name wins. An absent header and an empty one look the same, and
// the view is valid only while `headers` is left unchanged.
std::string_view HeaderValue(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (common::AsciiEqualsNoCase(h.name, name)) return h.value;
  }
  return {};
}

// Walks the body line by line and part by part. `nl_` is "\r\n" unless the first
// delimiter line ends in a bare "\n", as some clients send.
class Reader {
 public:
  Reader(std::string_view body, std::string_view boundary)
      : body_(body), dash_boundary_("--" + std::string(boundary)) {}

  common::Result<MultipartForm> Read() {
    MultipartForm form;
    if (auto st = SkipPreamble(); !st.ok()) return st.error();
    std::size_t parts = 0;
    while (!done_) {
      // Counted before the headers are read and including parts that AddPart later skips, so the
      // 1001st part fails the whole form.
      if (++parts > kMaxMultipartParts) return common::Error{"multipart: message too large"};
      std::vector<Header> headers;
      if (auto st = ReadHeaders(headers); !st.ok()) return st.error();
      auto content = ReadContent();
      if (!content.ok()) return content.error();
      if (auto st = ReadDelimiter(); !st.ok()) return st.error();
      AddPart(form, headers, *content);
    }
    return form;
  }

 private:
  // The next line including its terminator; `complete` is false at the end of the body
  // without a terminator.
  std::string_view NextLine(bool& complete) const {
    // Only looks ahead: pos_ stays put, so a caller can inspect the line first and must advance by
    // line.size() itself.
    const std::size_t nl = body_.find('\n', pos_);
    complete = nl != std::string_view::npos;
    return body_.substr(pos_, complete ? nl + 1 - pos_ : std::string_view::npos);
  }

  // "--boundary" followed by optional transport padding and the line end.
  bool IsDelimiterLine(std::string_view line) const {
    if (line.substr(0, dash_boundary_.size()) != dash_boundary_) return false;
    std::string_view rest = line.substr(dash_boundary_.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Before the first delimiter nl_ is not settled yet, so a bare "\n" passes too. Afterwards
    // only the line end that the first delimiter used is accepted.
    return rest == nl_ || (parts_seen_ == 0 && rest == "\n");
  }

  bool IsFinalLine(std::string_view line) const {
    if (line.substr(0, dash_boundary_.size() + 2) != dash_boundary_ + "--") return false;
    std::string_view rest = line.substr(dash_boundary_.size() + 2);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // An empty rest is a body that stops right after the closing "--" with no line end.
    return rest.empty() || rest == nl_ || rest == "\n";
  }

  common::Status SkipPreamble() {
    while (true) {
      bool complete = false;
      const std::string_view line = NextLine(complete);
      if (IsDelimiterLine(line)) {
        // Settles the line end for the rest of the body: "--b\n" has 'b' before the "\n", so nl_
        // becomes "\n", while "--b\r\n" keeps the default.
        if (line.size() >= 2 && line[line.size() - 2] != '\r') nl_ = "\n";
        pos_ += line.size();
        parts_seen_ = 1;
        return common::Ok();
      }
      if (IsFinalLine(line)) {
        // A final delimiter with no part before it gives an empty form, not an error.
        done_ = true;
        return common::Ok();
      }
      if (!complete) return common::Error{"multipart: NextPart: EOF"};
      pos_ += line.size();
    }
  }

  common::Status ReadHeaders(std::vector<Header>& headers) {
    const std::size_t start = pos_;
    while (true) {
      // Measures the lines already read, before taking the next one. An overlong line is therefore
      // caught on the following pass, before the blank line that would end the block.
      if (pos_ - start > kMaxPartHeaderBytes) {
        return common::Error{"multipart: message too large"};
      }
      bool complete = false;
      std::string_view line = NextLine(complete);
      if (!complete) return common::Error{"multipart: NextPart: unexpected EOF"};
      pos_ += line.size();
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) return common::Ok();
      if (line.front() == ' ' || line.front() == '\t') {
        // A folded continuation of the previous header.
        if (headers.empty()) return MalformedHeader(line);
        // The fold becomes one space: "form-data;" followed by a line "  name=x" gives "form-data;
        // name=x".
        headers.back().value += ' ';
        headers.back().value += TrimmedValue(line);
        continue;
      }
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return MalformedHeader(line);
      const std::string_view name = line.substr(0, colon);
      // Also rejects a blank between the name and the colon, as in "Name : x".
      if (name.find_first_of(" \t") != std::string_view::npos) return MalformedHeader(line);
      headers.push_back({std::string(name), std::string(TrimmedValue(line.substr(colon + 1)))});
    }
  }

  static common::Error MalformedHeader(std::string_view line) {
    return {"multipart: NextPart: malformed MIME header line: " + std::string(line.substr(0, 100))};
  }

  // Whether a delimiter candidate at `at` (the position just after "--boundary") really
  // ends the part: it must be followed by "--", white space or the line end.
  bool EndsPart(std::size_t at) const {
    // A body that stops right after the boundary does not end the part, so ReadContent goes on to
    // report an unexpected end.
    if (at >= body_.size()) return false;
    const char ch = body_[at];
    // With boundary "ab", content holding "--abc" is data, because 'c' follows the candidate.
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') return true;
    return ch == '-' && at + 1 < body_.size() && body_[at + 1] == '-';
  }

  common::Result<std::string_view> ReadContent() {
    // An empty part may start directly with the delimiter.
    if (body_.substr(pos_, dash_boundary_.size()) == dash_boundary_ &&
        EndsPart(pos_ + dash_boundary_.size())) {
      // pos_ is already at the dashes, where ReadDelimiter has to start.
      return std::string_view{};
    }
    // The line break before the delimiter belongs to the delimiter, so it is part of the search
    // text and stays out of the content.
    const std::string needle = nl_ + dash_boundary_;
    std::size_t from = pos_;
    while (true) {
      const std::size_t hit = body_.find(needle, from);
      if (hit == std::string_view::npos) return common::Error{"multipart: unexpected EOF"};
      if (EndsPart(hit + needle.size())) {
        const std::string_view content = body_.substr(pos_, hit - pos_);
        // Skips the line break only, leaving the delimiter line for ReadDelimiter. For
        // "hi\r\n--b\r\n" read from 0, the hit is at 2, the content is "hi" and pos_ becomes 4.
        pos_ = hit + nl_.size();
        return content;
      }
      from = hit + 1;
    }
  }

  common::Status ReadDelimiter() {
    bool complete = false;
    const std::string_view line = NextLine(complete);
    if (IsFinalLine(line)) {
      // Ends the loop in Read without moving pos_, so anything after the final delimiter is
      // ignored.
      done_ = true;
      return common::Ok();
    }
    if (IsDelimiterLine(line)) {
      pos_ += line.size();
      return common::Ok();
    }
    // Reached when EndsPart accepted the character after the boundary but the whole line does not
    // fit, such as "--b x".
    return common::Error{"multipart: expecting a new part; got line \"" +
                         std::string(line.substr(0, 100)) + "\""};
  }

  static void AddPart(MultipartForm& form, const std::vector<Header>& headers,
                      std::string_view content) {
    const auto disposition = ParseMediaType(HeaderValue(headers, "Content-Disposition"));
    if (!disposition.ok() || disposition->type != "form-data") return;
    const std::string name(disposition->Param("name"));
    if (name.empty()) return;
    const std::string_view filename = disposition->Param("filename");
    if (filename.empty()) {
      form.values.Add(name, std::string(content));
      return;
    }
    FormFile file{BaseFileName(filename), std::string(HeaderValue(headers, "Content-Type")),
                  content};
    form.files.emplace_back(name, std::move(file));
  }

  std::string_view body_;
  std::string dash_boundary_;
  std::string nl_ = "\r\n";
  std::size_t pos_ = 0;
  // Works as a flag, not a count: 0 until the first delimiter line is found, 1 from then on.
  std::size_t parts_seen_ = 0;
  bool done_ = false;
};

}  // namespace

// Trailing separators go first, so "a/b/" gives "b" and "C:\dir\x.txt" gives "x.txt". A name of
// separators only gives "/", and an empty name stays empty.
std::string BaseFileName(std::string_view name) {
  auto is_sep = [](char ch) { return ch == '/' || ch == '\\'; };
  while (name.size() > 1 && is_sep(name.back())) name.remove_suffix(1);
  if (name.size() == 1 && is_sep(name.front())) return "/";
  const std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

common::Result<std::string> MultipartBoundary(std::string_view content_type) {
  if (content_type.empty()) return common::Error{std::string(kNotMultipart)};
  auto media = ParseMediaType(content_type);
  if (!media.ok() || media->type != "multipart/form-data") {
    return common::Error{std::string(kNotMultipart)};
  }
  // Asked separately because Param returns an empty view both for a missing parameter and for an
  // empty one, and the two get different errors.
  if (!media->HasParam("boundary")) {
    return common::Error{"no multipart boundary param in Content-Type"};
  }
  const std::string_view boundary = media->Param("boundary");
  if (boundary.empty()) {
    return common::Error{"multipart: invalid boundary parameter"};
  }
  return std::string(boundary);
}

common::Result<MultipartForm> ParseMultipart(std::string_view body, std::string_view boundary) {
  return Reader(body, boundary).Read();
}

}  // namespace http
