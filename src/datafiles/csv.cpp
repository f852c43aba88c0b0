/*
 * Splits delimited text into records and turns them into a list of rows keyed by header. Reader
 * takes the input line by line through NextLine; Next builds one record per call, pulling in more
 * lines when a quoted field spans them, and returns true, false at the end of input, or an error.
 * The first record fixes the number of fields for the rest. UnmarshalTemplateData uses that record
 * as the header and depends on the count check when it pairs headers with values.
 */
#include "datafiles/csv.h"

#include <map>

#include "base/space.h"
#include "base/text.h"

namespace quolm::datafiles::csv {

using base::Error;

Options WithDelimiter(char delimiter) {
  Options o;
  o.delimiter = delimiter;
  return o;
}

namespace {

constexpr const char* kBareQuote = "bare \" in non-quoted-field";
constexpr const char* kQuote = "extraneous or missing \" in quoted-field";

Error ParseError(int start_line, int line, int column, const char* what) {
  // A quoted field can carry a record over several lines; then both its start and the failing line
  // are named.
  if (start_line != line) {
    return Error::New("record on line " + std::to_string(start_line) + "; parse error on line " +
                      std::to_string(line) + ", column " + std::to_string(column) + ": " + what);
  }
  return Error::New("parse error on line " + std::to_string(line) + ", column " +
                    std::to_string(column) + ": " + what);
}

}  // namespace

Reader::Reader(std::string_view input, char delimiter) : input_(input), delimiter_(delimiter) {}

// Returns the next line with its line feed, turning "\r\n" into "\n". At the end of input it
// returns false and leaves `line` untouched, which Next needs for its error column.
bool Reader::NextLine(std::string& line) {
  if (pos_ >= input_.size()) return false;
  size_t nl = input_.find('\n', pos_);
  size_t end = nl == std::string_view::npos ? input_.size() : nl + 1;
  line.assign(input_.substr(pos_, end - pos_));
  pos_ = end;
  if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
    line.erase(line.size() - 2, 1);
  }
  ++line_number_;
  return true;
}

base::Result<bool> Reader::Next(std::vector<std::string>& record) {
  const char delim = delimiter_;
  std::string line;
  record.clear();
  // Skip empty lines.
  bool got = false;
  while ((got = NextLine(line))) {
    if (!(line.empty() || line == "\n")) break;
  }
  if (!got) return false;
  int start_line = line_number_;
  std::string field;
  size_t pos = 0;
  int line_no = start_line;
  // Column numbers are 1-based byte positions within the current line.
  auto line_body_len = [&]() {
    return line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
  };
  while (true) {
    field.clear();
    // A delimiter at the end of a line leads back here with nothing left, which adds an empty
    // field: "a,b," has three.
    if (pos >= line.size() || line[pos] != '"') {
      // Unquoted field up to the delimiter or the end of the line.
      size_t end = pos;
      size_t body = line_body_len();
      while (end < body && line[end] != delim) ++end;
      std::string_view f(line.data() + pos, end - pos);
      size_t q = f.find('"');
      if (q != std::string_view::npos) {
        return ParseError(start_line, line_no, static_cast<int>(pos + q + 1), kBareQuote);
      }
      record.emplace_back(f);
      if (end < body) {
        pos = end + 1;
        continue;
      }
      break;
    }
    // Quoted field, possibly spanning lines.
    size_t i = pos + 1;
    bool done_record = false;
    while (true) {
      size_t q = line.find('"', i);
      if (q == std::string::npos) {
        // The field goes on in the next line, its line break kept; `line` then holds the new text,
        // so the search restarts at 0.
        field.append(line, i, std::string::npos);
        if (!NextLine(line)) {
          return ParseError(start_line, line_no, static_cast<int>(line_body_len() + 1), kQuote);
        }
        line_no = line_number_;
        i = 0;
        continue;
      }
      field.append(line, i, q - i);
      size_t after = q + 1;
      // Two quotes in a row stand for one. For "a""b",c the field is a"b, and `pos` ends at 7, the
      // start of c.
      if (after < line.size() && line[after] == '"') {
        field += '"';
        i = after + 1;
        continue;
      }
      if (after < line.size() && line[after] == delim) {
        record.push_back(field);
        pos = after + 1;
        break;
      }
      if (after >= line_body_len()) {
        record.push_back(field);
        done_record = true;
        break;
      }
      return ParseError(start_line, line_no, static_cast<int>(after + 1), kQuote);
    }
    if (done_record) break;
  }
  if (records_read_ == 0) {
    fields_per_record_ = record.size();
  } else if (record.size() != fields_per_record_) {
    ++records_read_;
    return Error::New("record on line " + std::to_string(start_line) + ": wrong number of fields");
  }
  ++records_read_;
  return true;
}

// An error discards the records read before it.
base::Result<std::vector<std::vector<std::string>>> ReadRecords(std::string_view input,
                                                                char delimiter) {
  Reader reader(input, delimiter);
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  while (true) {
    auto more = reader.Next(record);
    if (!more.ok()) return more.error();
    if (!*more) return records;
    records.push_back(record);
  }
}

base::Result<data::TemplateData> UnmarshalTemplateData(std::string_view bytes,
                                                       const Options& options) {
  data::TemplateData out = data::TemplateData::New();
  // A UTF-8 byte order mark would otherwise become part of the first header, or make a quoted
  // first header fail as a bare quote.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::vector<data::Value> rows;
  Reader reader(bytes, options.delimiter);
  std::vector<std::string> headers;
  auto has_header = reader.Next(headers);
  if (!has_header.ok()) return Error::Wrap(has_header.error(), "csvdata: read header");
  if (*has_header) {
    if (headers.empty()) return Error::New("csvdata: header row is empty");
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < headers.size(); ++i) {
      std::string trimmed(base::TrimSpace(headers[i]));
      if (trimmed.empty()) {
        return Error::New("csvdata: header at column " + std::to_string(i + 1) +
                          " is empty or whitespace-only (looks like a values row, not a "
                          "header row)");
      }
      // Columns are stored from 1 for the message, and names are compared after trimming.
      auto [it, inserted] = seen.emplace(trimmed, i + 1);
      if (!inserted) {
        return Error::New("csvdata: duplicate header " + base::Quote(trimmed) + " at columns " +
                          std::to_string(it->second) + " and " + std::to_string(i + 1));
      }
    }
    std::vector<std::string> record;
    while (true) {
      auto more = reader.Next(record);
      if (!more.ok()) return Error::Wrap(more.error(), "csvdata: read row");
      if (!*more) break;
      data::TemplateData row = data::TemplateData::New();
      // Indexing `record` stays in range because Next returns an error for a row whose field count
      // differs from the header's. Values stay strings; no number or bool is guessed.
      for (size_t i = 0; i < headers.size(); ++i) row.Put(headers[i], data::Value(record[i]));
      rows.emplace_back(row);
    }
  }
  // Put even when there are no rows, so empty input still yields an empty list under `rows_key`.
  out.Put(options.rows_key, data::Value::List(data::ListKind::kDataSet, std::move(rows)));
  return out;
}

}  // namespace quolm::datafiles::csv
