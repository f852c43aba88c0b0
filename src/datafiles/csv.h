// CSV and TSV data files: an RFC 4180 reader, and the conversion of a header row plus value
// rows into template data ({"rows": [ {header: value, ...}, ... ]}).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"

namespace quolm::datafiles::csv {

struct Options {
  char delimiter = ',';
  std::string rows_key = "rows";
};

Options WithDelimiter(char delimiter);

// An RFC 4180 record reader over a whole input.
class Reader {
 public:
  Reader(std::string_view input, char delimiter);
  // Reads the next record into `record`; false at the end of the input.
  base::Result<bool> Next(std::vector<std::string>& record);

 private:
  bool NextLine(std::string& line);
  std::string_view input_;
  char delimiter_;
  size_t pos_ = 0;
  int line_number_ = 0;
  size_t records_read_ = 0;
  size_t fields_per_record_ = 0;
};

// Reads every record. Fields per record must match the first record. Errors read like
// "record on line 3: wrong number of fields" or
// "parse error on line 1, column 4: bare \" in non-quoted-field".
base::Result<std::vector<std::vector<std::string>>> ReadRecords(std::string_view input,
                                                                char delimiter);

base::Result<data::TemplateData> UnmarshalTemplateData(std::string_view bytes,
                                                       const Options& options = {});

}  // namespace quolm::datafiles::csv
