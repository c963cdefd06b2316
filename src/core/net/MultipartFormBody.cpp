#include "net/MultipartFormBody.h"

#include <cstdio>
#include <ctime>

namespace skylift {

std::string MakeFormBoundary(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::time_t secs = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d%03d", local.tm_mon + 1, local.tm_mday,
                local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms < 0 ? ms + 1000 : ms));
  return std::string(27, '-') + stamp;
}

std::string QuoteSafeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

MultipartFormBody::MultipartFormBody() : MultipartFormBody(std::chrono::system_clock::now()) {}

MultipartFormBody::MultipartFormBody(std::chrono::system_clock::time_point now)
    : boundary_(MakeFormBoundary(now)), contentType_("multipart/form-data; boundary=" + boundary_) {}

void MultipartFormBody::AddField(std::string_view name, std::string_view value) {
  // A field after a file part needs the CR LF as well, or the delimiter would run into the
  // file's last bytes.
  std::string head = firstPart_ && !afterFile_ ? "--" : "\r\n--";
  head += boundary_;
  head += "\r\nContent-Disposition: form-data; name=\"";
  head += name;
  head += "\"\r\n\r\n";
  Append(head);
  Append(value);
  firstPart_ = false;
}

void MultipartFormBody::AddStream(std::string_view fieldName, std::string_view fileName,
                                  std::string_view contentType, std::shared_ptr<ByteSource> source) {
  std::string head = "\r\n--";
  head += boundary_;
  head += "\r\nContent-Disposition: form-data; name=\"";
  head += fieldName;
  head += "\"; filename=\"";
  head += QuoteSafeFileName(fileName);
  head += "\"\r\nContent-Type: ";
  head += contentType;
  head += "\r\n\r\n";
  Append(head);
  AppendSource(std::move(source));
  afterFile_ = true;
}

void MultipartFormBody::Finish() {
  Append("\r\n--" + boundary_ + "--\r\n");
  firstPart_ = true;
  afterFile_ = false;
}

}  // namespace skylift
