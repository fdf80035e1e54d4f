#include "csv_output.h"

#include "log_time.h"
#include "utf8.h"

namespace {

const char* resultName(Result r) {
  switch (r) {
    case Result::Report:
      return "report";
    case Result::ConnectError:
      return "connect_error";
    case Result::SendError:
      return "send_error";
    case Result::ReadError:
      return "read_error";
  }
  return "";
}

std::string timeField(const std::optional<UnixNanos>& t) { return t ? rfc3339Utc(*t) : std::string(); }

}  // namespace

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

CsvWriter::CsvWriter(Console out, bool byteOrderMark) : out_(out) {
  if (byteOrderMark) buffer_ = "\xEF\xBB\xBF";
  buffer_ += "time_utc,server,result,stratum,delay_ns,offset_ns,t2_utc,t3_utc,t4_utc,li,vn,mode,interleaved\r\n";
}

CsvWriter::~CsvWriter() { flush(); }

void CsvWriter::measurement(const Measurement& m) {
  buffer_ += timeField(m.time);
  buffer_ += ',';
  buffer_ += csvField(escapeInvalidUtf8(*m.server));
  buffer_ += ',';
  buffer_ += resultName(m.result);
  if (m.report != nullptr) {
    const ParsedReport& r = *m.report;
    buffer_ += ',' + std::to_string(r.stratum) + ',' + std::to_string(r.delay.count()) + ',' +
               std::to_string(r.offset.count()) + ',' + timeField(m.t2) + ',' + timeField(m.t3) + ',' +
               timeField(m.t4) + ',' + std::to_string(r.li) + ',' + std::to_string(r.vn) + ',' + std::to_string(r.mode);
    buffer_ += ',';
    if (r.interleaved) buffer_ += *r.interleaved ? "yes" : "no";
  } else {
    buffer_ += ",,,,,,,,,,";
  }
  buffer_ += "\r\n";
  if (buffer_.size() >= 1 << 16) flush();
}

bool CsvWriter::flush() {
  if (!buffer_.empty() && !failed_) failed_ = !out_.writeAll(buffer_);
  buffer_.clear();
  return !failed_;
}
