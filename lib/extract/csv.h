// CSV reading as RFC 4180 has it: fields separated by commas, a field in double quotes may hold commas, line
// breaks and doubled quotes. As the CSV table has always read them, a quote inside an unquoted field starts
// quoting there, and every field is trimmed of white space.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora::extract {

using CsvRecord = std::vector<std::string>;

// Reads the records of a CSV text one at a time, so that a huge file is never held as records all at once. Fields
// longer than `max_field_bytes` (0: no cap) are cut on a character boundary; the rest of such a field is skipped.
// A record keeps at most `max_fields` fields (0: no cap); later ones are read past and only counted, so a line of
// millions of commas costs no more than its first fields.
class CsvReader {
public:
    explicit CsvReader(std::string_view text, std::size_t max_field_bytes = 0, std::size_t max_fields = 0)
        : text_(text), max_field_bytes_(max_field_bytes), max_fields_(max_fields) {}
    // The next record; false at the end of the text.
    bool next(CsvRecord& record);
    // Passes over the next record without keeping it; false at the end of the text.
    bool skip();
    // The cap on the fields kept for the records read from now on (0: no cap).
    void set_max_fields(std::size_t max_fields) { max_fields_ = max_fields; }
    // The number of fields the last record read held, the ones past the cap included.
    std::size_t last_field_count() const { return last_field_count_; }

private:
    bool read(CsvRecord* record);
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t max_field_bytes_;
    std::size_t max_fields_;
    std::size_t last_field_count_ = 0;
};

// The records of a whole CSV text; a line break inside quotes stays in its field. A final line break ends the
// last record (it does not start an empty one); an empty text has no records.
std::vector<CsvRecord> parse_csv_records(std::string_view text);
// The fields of one line (at least one: an empty line gives one empty field).
CsvRecord split_csv_line(std::string_view line);

}  // namespace lumora::extract
