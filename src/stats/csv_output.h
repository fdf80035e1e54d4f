#pragma once

#include <string>

#include "console.h"
#include "record.h"

// One RFC 4180 row per measurement, in order, written as they come: the six
// fixed columns, then T2 to T4 in UTC, LI, VN and Mode.
class CsvWriter : public MeasurementSink {
 public:
  // With `byteOrderMark`, the rows follow a UTF-8 BOM, for spreadsheets.
  CsvWriter(Console out, bool byteOrderMark);
  ~CsvWriter() override;
  void measurement(const Measurement& m) override;
  // False when a write failed.
  bool flush();

 private:
  Console out_;
  std::string buffer_;
  bool failed_ = false;
};

// A field as RFC 4180 writes it: quoted when it holds a comma, a double quote,
// a carriage return or a line feed, with quotes doubled.
std::string csvField(std::string_view text);
