#include "http_server/http_wire.h"

#include <algorithm>
#include <charconv>

#include "foundation/text_utils.h"

namespace beaconry {

namespace {

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

bool is_token(std::string_view text) {
  if (text.empty())
    return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c > 32 && c < 127 && c != ':' && c != '(' && c != ')' && c != '"' && c != '/' &&
           c != '[' && c != ']' && c != '{' && c != '}' && c != ',' && c != ';' && c != '=' &&
           c != '\\' && c != '?' && c != '@' && c != '<' && c != '>';
  });
}

// Longer than any chunk size line or trailer a client needs.
constexpr std::size_t kMaxChunkLine = 4096;

}  // namespace

HeadScan HeadScanner::scan(std::string_view data) {
  for (std::size_t i = seen_; i < data.size(); ++i) {
    if (data[i] != '\n')
      continue;
    const std::string_view line = without_cr(data.substr(line_start_, i - line_start_));
    line_start_ = i + 1;
    if (line.empty()) {
      if (lines_ == 0) {
        begin_ = i + 1;
        continue;
      }
      seen_ = i + 1;
      length_ = i + 1 - begin_;
      return i + 1 > API_MAX_HEADER_BYTES ? HeadScan::kTooLarge : HeadScan::kComplete;
    }
    if (++lines_ > API_MAX_HEADER_COUNT + 1)
      return HeadScan::kTooLarge;
  }
  seen_ = data.size();
  return data.size() > API_MAX_HEADER_BYTES ? HeadScan::kTooLarge : HeadScan::kMore;
}

bool parse_head(std::string_view head, httplib::Request& request) {
  std::size_t at = head.find('\n');
  if (at == std::string_view::npos)
    return false;
  const std::string_view first = without_cr(head.substr(0, at));
  const std::size_t space1 = first.find(' ');
  const std::size_t space2 = first.rfind(' ');
  if (space1 == std::string_view::npos || space2 == space1)
    return false;
  const std::string_view method = first.substr(0, space1);
  const std::string_view target = first.substr(space1 + 1, space2 - space1 - 1);
  const std::string_view version = first.substr(space2 + 1);
  if (!is_token(method) || target.empty() || target.find(' ') != std::string_view::npos ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return false;
  }
  request.method = method;
  request.target = target;
  request.version = version;
  const std::size_t question = target.find('?');
  request.path = httplib::detail::decode_url(std::string(target.substr(0, question)), false);
  if (question != std::string_view::npos)
    httplib::detail::parse_query_text(std::string(target.substr(question + 1)), request.params);

  for (std::size_t begin = at + 1; begin < head.size(); begin = at + 1) {
    at = head.find('\n', begin);
    if (at == std::string_view::npos)
      at = head.size();
    const std::string_view line = without_cr(head.substr(begin, at - begin));
    if (line.empty())
      break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
      return false;
    request.headers.emplace(std::string(line.substr(0, colon)),
                            std::string(trim_blanks(line.substr(colon + 1))));
  }
  return true;
}

ChunkedReader::State ChunkedReader::feed(std::string_view data, std::size_t& consumed,
                                         std::string& body) {
  consumed = 0;
  const auto read_line = [&](bool& complete) {
    const std::size_t newline = data.find('\n', consumed);
    const std::size_t end = newline == std::string_view::npos ? data.size() : newline + 1;
    line_.append(data.substr(consumed, end - consumed));
    consumed = end;
    complete = newline != std::string_view::npos;
    if (complete) {
      line_.pop_back();
      if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    }
    return line_.size() <= kMaxChunkLine;
  };
  State state = State::kMore;
  while (state == State::kMore && consumed < data.size()) {
    bool complete = false;
    switch (part_) {
      case Part::kSize: {
        if (!read_line(complete))
          return State::kBroken;
        if (!complete)
          break;
        std::string_view size = trim_blanks(std::string_view(line_).substr(0, line_.find(';')));
        std::size_t bytes = 0;
        const auto [end, error] =
            std::from_chars(size.data(), size.data() + size.size(), bytes, 16);
        if (size.empty() || error != std::errc() || end != size.data() + size.size())
          return State::kBroken;
        line_.clear();
        if (bytes > max_body_ || body.size() + bytes > max_body_)
          return State::kTooLarge;
        left_ = bytes;
        part_ = bytes == 0 ? Part::kTrailer : Part::kData;
        break;
      }
      case Part::kData: {
        const std::size_t take = std::min(left_, data.size() - consumed);
        body.append(data.substr(consumed, take));
        consumed += take;
        left_ -= take;
        if (left_ == 0)
          part_ = Part::kDataEnd;
        break;
      }
      case Part::kDataEnd:
        if (!read_line(complete))
          return State::kBroken;
        if (complete) {
          if (!line_.empty())
            return State::kBroken;
          part_ = Part::kSize;
        }
        break;
      case Part::kTrailer:
        if (!read_line(complete))
          return State::kBroken;
        if (complete) {
          if (line_.empty())
            state = State::kDone;
          line_.clear();
        }
        break;
    }
  }
  wire_ += consumed;
  if (wire_ > max_wire_)
    return State::kTooLarge;
  return state;
}

std::string multipart_boundary(const std::string& content_type) {
  const std::string lower = to_lower_ascii(content_type);
  if (lower.rfind("multipart/form-data", 0) != 0)
    return "";
  const std::size_t at = lower.find("boundary=");
  if (at == std::string::npos)
    return "";
  std::string boundary = content_type.substr(at + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  boundary = std::string(trim_blanks(boundary));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  return boundary;
}

namespace {

// The value of `name="..."` (or unquoted) in a Content-Disposition.
std::string disposition_value(std::string_view disposition, std::string_view name) {
  std::size_t at = 0;
  while ((at = disposition.find(name, at)) != std::string_view::npos) {
    const bool starts = at == 0 || disposition[at - 1] == ' ' || disposition[at - 1] == ';';
    at += name.size();
    if (!starts || at >= disposition.size() || disposition[at] != '=')
      continue;
    ++at;
    if (at < disposition.size() && disposition[at] == '"') {
      const std::size_t close = disposition.find('"', at + 1);
      if (close == std::string_view::npos)
        return "";
      return std::string(disposition.substr(at + 1, close - at - 1));
    }
    const std::size_t end = disposition.find(';', at);
    return std::string(trim_blanks(disposition.substr(at, end - at)));
  }
  return "";
}

}  // namespace

bool parse_multipart(std::string_view body, const std::string& boundary, std::size_t max_parts,
                     httplib::MultipartFormDataMap& files) {
  if (boundary.empty())
    return false;
  const std::string delimiter = "--" + boundary;
  std::size_t at = body.find(delimiter);
  if (at == std::string_view::npos)
    return false;
  at += delimiter.size();
  for (;;) {
    if (body.substr(at, 2) == "--")
      return true;
    if (body.substr(at, 2) != "\r\n")
      return false;
    at += 2;
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos)
      return false;
    httplib::MultipartFormData part;
    bool form_data = false;
    for (std::size_t line = at; line < head_end + 2;) {
      const std::size_t end = body.find("\r\n", line);
      const std::string_view text = body.substr(line, end - line);
      line = end + 2;
      const std::size_t colon = text.find(':');
      if (colon == std::string_view::npos)
        return false;
      const std::string name = to_lower_ascii(std::string(text.substr(0, colon)));
      const std::string_view value = trim_blanks(text.substr(colon + 1));
      if (name == "content-type") {
        part.content_type = value;
      } else if (name == "content-disposition") {
        if (to_lower_ascii(std::string(value.substr(0, 9))) != "form-data")
          return false;
        form_data = true;
        part.name = disposition_value(value, "name");
        part.filename = disposition_value(value, "filename");
      }
    }
    if (!form_data)
      return false;
    const std::size_t content = head_end + 4;
    const std::size_t next = body.find("\r\n" + delimiter, content);
    if (next == std::string_view::npos)
      return false;
    part.content = body.substr(content, next - content);
    if (files.size() >= max_parts)
      return false;
    std::string name = part.name;
    files.emplace(std::move(name), std::move(part));
    at = next + 2 + delimiter.size();
  }
}

const char* status_text(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Internal Server Error";
  }
}

std::string answer_head(const httplib::Response& response, AnswerFraming framing,
                        std::size_t content_length, bool close, bool say_keep_alive) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += status_text(response.status);
  head += "\r\n";
  for (const auto& [name, value] : response.headers) {
    const std::string lower = to_lower_ascii(name);
    if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding")
      continue;
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  if (framing == AnswerFraming::kLength) {
    head += "Content-Length: ";
    head += std::to_string(content_length);
    head += "\r\n";
  } else if (framing == AnswerFraming::kChunked) {
    head += "Transfer-Encoding: chunked\r\n";
  }
  if (close)
    head += "Connection: close\r\n";
  else if (say_keep_alive)
    head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

}  // namespace beaconry
