/*
 * Turns the parts of a binary Excel package into sheet names and typed cells. The workbook part is
 * walked first for the sheet list; shared strings, relationships and date styles are then loaded,
 * because decoding a sheet needs all three. RecordStream cuts a part into records and Fields
 * decodes one record body, both working on views into bytes that the caller keeps alive. Damage in
 * the workbook part or the shared strings fails the whole read, while a malformed record in a
 * sheet costs only that sheet. One cell budget is passed from sheet to sheet, so the limit covers
 * the workbook as a whole.
 */
#include "extract/xlsb_reader.h"

#include <pugixml.hpp>

#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "core/text/utf8.h"
#include "extract/extract_error.h"
#include "extract/workbook_parts.h"

namespace lumora::extract {

namespace {

// Record types of the binary workbook format.
constexpr std::uint32_t row_header = 0x00;
constexpr std::uint32_t cell_blank = 0x01;
constexpr std::uint32_t cell_rk = 0x02;
constexpr std::uint32_t cell_error = 0x03;
constexpr std::uint32_t cell_bool = 0x04;
constexpr std::uint32_t cell_real = 0x05;
constexpr std::uint32_t cell_string = 0x06;
constexpr std::uint32_t cell_shared_string = 0x07;
constexpr std::uint32_t formula_string = 0x08;
constexpr std::uint32_t formula_number = 0x09;
constexpr std::uint32_t formula_bool = 0x0A;
constexpr std::uint32_t formula_error = 0x0B;
constexpr std::uint32_t shared_string_item = 0x13;
constexpr std::uint32_t cell_rich_string = 0x3E;
constexpr std::uint32_t begin_sheet_data = 0x91;
constexpr std::uint32_t end_sheet_data = 0x92;
constexpr std::uint32_t bundle_sheet = 0x9C;
constexpr std::uint32_t number_format = 0x2C;
constexpr std::uint32_t cell_format = 0x2F;
constexpr std::uint32_t begin_cell_formats = 0x269;
constexpr std::uint32_t end_cell_formats = 0x26A;

// The largest sheet the format can describe.
constexpr std::uint64_t max_row = 1'048'575;
// Both bounds are zero-based and inclusive, which gives 1,048,576 rows and 16,384 columns. Cells
// beyond them are dropped without making the sheet unreadable.
constexpr std::uint64_t max_col = 16'383;

// The body is a view into the part's bytes, so a record must not outlive the buffer its stream was
// built on.
struct Record {
    std::uint32_t type = 0;
    std::string_view body;
};

// Walks the records of one part. A record that does not fit in what is left of the part is an error.
class RecordStream {
public:
    explicit RecordStream(std::string_view data) : data_(data) {}

    // True with the next record; false at the end or on error (then `error()` says why).
    bool next(Record& record) {
        // A recorded error is permanent: later calls keep returning false. Callers therefore have
        // to check `error()` after their loop to tell a clean end from damage.
        if (pos_ >= data_.size() || !error_.empty()) return false;
        std::uint32_t type = 0;
        for (int i = 0;; ++i) {
            if (pos_ >= data_.size()) return fail("truncated record header");
            const auto byte = static_cast<std::uint8_t>(data_[pos_++]);
            // Types are stored seven bits per byte, low bits first, with the top bit marking that
            // another byte follows. The bytes 0x9C 0x01 give 0x1C | 1 << 7 = 0x9C, a bundle_sheet
            // record. A type may take at most two bytes.
            type |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) break;
            if (i == 1) return fail("malformed record type");
        }
        std::uint64_t size = 0;
        for (int i = 0;; ++i) {
            if (pos_ >= data_.size()) return fail("truncated record header");
            const auto byte = static_cast<std::uint8_t>(data_[pos_++]);
            // Same encoding as the type, but with up to four bytes, so a body can be at most 2^28
            // - 1 bytes long.
            size |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) break;
            if (i == 3) return fail("malformed record size");
        }
        // Comparing with the remaining length avoids adding an untrusted size to the position. The
        // subtraction cannot wrap because `pos_` never passes the end of the data.
        if (size > data_.size() - pos_) return fail("truncated record");
        record.type = type;
        record.body = data_.substr(pos_, static_cast<std::size_t>(size));
        pos_ += static_cast<std::size_t>(size);
        return true;
    }

    const std::string& error() const { return error_; }

private:
    bool fail(std::string reason) {
        error_ = std::move(reason);
        return false;
    }

    std::string_view data_;
    std::size_t pos_ = 0;
    std::string error_;
};

// Reads the fields of one record body; every read fails cleanly past the end of the body.
class Fields {
public:
    explicit Fields(std::string_view body) : body_(body) {}

    bool u8(std::uint8_t& value) {
        if (body_.size() - pos_ < 1) return false;
        value = static_cast<std::uint8_t>(body_[pos_++]);
        return true;
    }
    bool u16(std::uint16_t& value) {
        if (body_.size() - pos_ < 2) return false;
        // Integers are assembled byte by byte in little-endian order, so neither the host's byte
        // order nor the alignment of the body matters: 0x34 0x12 reads as 0x1234.
        value = static_cast<std::uint16_t>(byte(0) | byte(1) << 8);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& value) {
        if (body_.size() - pos_ < 4) return false;
        value = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        pos_ += 4;
        return true;
    }
    bool f64(double& value) {
        if (body_.size() - pos_ < 8) return false;
        std::uint64_t bits = 0;
        // Goes from the last byte to the first so that byte 7 ends up in the highest bits. The bit
        // pattern is then copied into the double, since a pointer cast would break the aliasing
        // rules.
        for (int i = 7; i >= 0; --i) bits = bits << 8 | byte(i);
        pos_ += 8;
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    // A UTF-16LE string with a 32-bit count of code units; `nullable` accepts the all-ones count as no string.
    bool wide_string(std::string& out, bool nullable = false) {
        std::uint32_t units = 0;
        if (!u32(units)) return false;
        out.clear();
        // The caller sees an absent string as an empty one. Without `nullable` the same count
        // fails the length check below.
        if (nullable && units == 0xFFFFFFFF) return true;
        // Dividing the remaining bytes, not doubling the count, keeps a huge count from
        // overflowing 32 bits. Once this passes, the loop can read every unit without further
        // checks.
        if (units > (body_.size() - pos_) / 2) return false;
        for (std::uint32_t i = 0; i < units; ++i) {
            std::uint32_t unit = byte(0) | byte(1) << 8;
            pos_ += 2;
            // A high surrogate is joined with the unit after it, if there is one inside the
            // string. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If
            // the next unit is not a low surrogate it is not consumed, and the next round decodes
            // it by itself.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
                const std::uint32_t low = byte(0) | byte(1) << 8;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    pos_ += 2;
                    ++i;
                    core::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            core::append_utf8(out, unit);  // a lone surrogate comes out as U+FFFD
        }
        return true;
    }

private:
    // Unchecked access relative to `pos_`; callers must have verified the length first. Going
    // through uint8_t stops bytes of 0x80 and above from being sign-extended where char is signed.
    std::uint32_t byte(std::size_t at) const { return static_cast<std::uint8_t>(body_[pos_ + at]); }

    std::string_view body_;
    // Never exceeds the body size, because it moves only after a length check. That is what keeps
    // the `size() - pos_` tests from wrapping.
    std::size_t pos_ = 0;
};

core::Error malformed(std::string_view part, std::string_view reason) {
    return damaged_workbook("Failed to read " + std::string(part) + ": " + std::string(reason));
}

// Cells refer to these strings by position, so the items are kept in stream order and a truncated
// one is an error: skipping it would shift every later index. A package without the part gives an
// empty table.
core::Result<std::vector<std::string>> read_shared_strings(OfficePackage& package, const ExtractionLimits& limits) {
    constexpr std::string_view part = "xl/sharedStrings.bin";
    std::vector<std::string> shared;
    auto bytes = TRY(package.read(part));
    if (!bytes) return shared;
    RecordStream records(*bytes);
    Record record;
    while (records.next(record)) {
        if (record.type != shared_string_item) continue;
        if (shared.size() >= limits.max_spreadsheet_cells) return core::fail(malformed(part, "too many strings"));
        Fields fields(record.body);
        std::uint8_t flags = 0;
        std::string text;
        // The flags byte is read only to reach the text behind it. Whatever follows the text in
        // the record is ignored.
        if (!fields.u8(flags) || !fields.wide_string(text)) return core::fail(malformed(part, "truncated string"));
        shared.push_back(std::move(text));
    }
    if (!records.error().empty()) return core::fail(malformed(part, records.error()));
    return shared;
}

// Maps relationship ids to part names, which is how a sheet entry finds its data. A missing or
// unparsable part gives an empty map, not an error, and the sheets then come out unreadable. If an
// id occurs twice, the later target wins.
core::Result<std::map<std::string, std::string>> relationship_targets(OfficePackage& package) {
    std::map<std::string, std::string> targets;
    auto rels = TRY(read_optional_part(package, "xl/_rels/workbook.bin.rels"));
    if (!rels) return targets;
    pugi::xml_document document;
    if (!document.load_buffer(rels->data(), rels->size())) return targets;
    for (auto rel : document.document_element().children()) {
        std::string_view name = rel.name();
        // Drops a namespace prefix, so that a prefixed element name such as `r:Relationship`
        // matches too.
        if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
        if (name == "Relationship")
            targets[rel.attribute("Id").as_string()] = resolve_part("xl", rel.attribute("Target").as_string());
    }
    return targets;
}

// One flag per cell format of xl/styles.bin: true when it shows numbers as dates or times. Empty when the part is
// missing or damaged (every number then stays a number).
std::vector<bool> binary_date_styles(OfficePackage& package) {
    std::vector<bool> dates;
    auto bytes = package.read("xl/styles.bin");
    if (!bytes || !*bytes) return dates;
    std::map<std::uint32_t, std::string> custom;
    RecordStream records(**bytes);
    Record record;
    bool in_cell_formats = false;
    while (records.next(record)) {
        Fields fields(record.body);
        if (record.type == number_format) {
            std::uint16_t id = 0;
            std::string code;
            // Custom codes are looked up as each cell format is read, so a code takes effect only
            // for the cell formats that come after it in the stream.
            if (fields.u16(id) && fields.wide_string(code)) custom[id] = std::move(code);
        } else if (record.type == begin_cell_formats) {
            in_cell_formats = true;
        } else if (record.type == end_cell_formats) {
            // Only records between the begin and end markers count. Including cell_format records
            // from elsewhere in the part would shift the positions that cells use as indices.
            in_cell_formats = false;
        } else if (in_cell_formats && record.type == cell_format) {
            std::uint16_t parent = 0, format = 0;
            bool date = false;
            if (fields.u16(parent) && fields.u16(format)) {
                auto it = custom.find(format);
                date = workbook_parts::is_date_format(format, it == custom.end() ? std::string_view()
                                                                                 : std::string_view(it->second));
            }
            // Pushed even when the record was too short to decode, so that each later flag keeps
            // its index.
            dates.push_back(date);
        }
    }
    if (!records.error().empty()) return {};
    return dates;
}

// One cell record's value; nullopt when the body is too short.
std::optional<CellValue> cell_value(const Record& record, Fields& fields, const std::vector<std::string>& shared) {
    std::uint8_t byte = 0;
    std::uint32_t word = 0;
    double number = 0;
    std::string text;
    switch (record.type) {
        case cell_blank: return CellValue{CellEmpty{}};
        case cell_rk:
            if (!fields.u32(word)) return std::nullopt;
            return CellValue{workbook_parts::rk_number(word)};
        case cell_error:
        case formula_error:
            if (!fields.u8(byte)) return std::nullopt;
            return CellValue{CellError{workbook_parts::error_code_text(byte)}};
        case cell_bool:
        case formula_bool:
            if (!fields.u8(byte)) return std::nullopt;
            return CellValue{byte != 0};
        case cell_real:
        case formula_number:
            if (!fields.f64(number)) return std::nullopt;
            return CellValue{number};
        case cell_string:
        case formula_string:
            if (!fields.wide_string(text)) return std::nullopt;
            return CellValue{std::move(text)};
        case cell_rich_string:
            if (!fields.u8(byte) || !fields.wide_string(text)) return std::nullopt;
            return CellValue{std::move(text)};
        case cell_shared_string:
            if (!fields.u32(word)) return std::nullopt;
            // An index past the table is a damaged cell, shown empty as in the XML workbooks.
            if (word >= shared.size()) return CellValue{CellEmpty{}};
            // Copied, not moved, because several cells, on any sheet, may refer to the same entry.
            return CellValue{shared[word]};
        default: return std::nullopt;
    }
}

// Relies on the cell types 0x01 to 0x0B being contiguous. A type accepted here also needs a case
// in `cell_value`, otherwise its first occurrence makes the sheet unreadable.
bool is_cell_record(std::uint32_t type) {
    return (type >= cell_blank && type <= formula_error) || type == cell_rich_string;
}

// Cells carry no row of their own; they take the row of the latest row header. A record that is
// too short discards the cells gathered so far and returns a default sheet, and `readable` is set
// only after the walk ends without an error.
XlsbSheet read_sheet(std::string_view data, const std::vector<std::string>& shared, const std::vector<bool>& dates,
                     std::uint64_t& budget) {
    XlsbSheet sheet;
    RecordStream records(data);
    Record record;
    bool in_data = false;
    std::uint64_t row = 0;
    while (records.next(record)) {
        if (record.type == begin_sheet_data) in_data = true;
        else if (record.type == end_sheet_data) in_data = false;
        if (!in_data) continue;
        Fields fields(record.body);
        if (record.type == row_header) {
            std::uint32_t index = 0;
            if (!fields.u32(index)) return {};
            row = index;
            continue;
        }
        if (!is_cell_record(record.type)) continue;
        std::uint32_t col = 0, style = 0;
        if (!fields.u32(col) || !fields.u32(style)) return {};
        auto value = cell_value(record, fields, shared);
        if (!value) return {};
        // Skipped before the budget is touched, so blank and out-of-range cells cost nothing.
        if (std::holds_alternative<CellEmpty>(*value) || row > max_row || col > max_col) continue;
        // The low 24 bits of the style field index the cell formats; a number in a date format is a date.
        const auto format = style & 0xFFFFFF;
        // A format index past the table leaves the value as a plain number.
        if (auto* number = std::get_if<double>(&*value); number && format < dates.size() && dates[format])
            *value = CellDateSerial{*number};
        // Tested only when there is another cell to store, so a sheet that uses up the budget
        // exactly is not marked as overflowing. One that does overflow keeps its earlier cells and
        // still counts as readable. With the budget spent, later sheets overflow at their first
        // stored value.
        if (budget == 0) {
            sheet.overflow = true;
            break;
        }
        --budget;
        sheet.cells.push_back({row, col, std::move(*value)});
    }
    if (!records.error().empty()) return {};
    sheet.readable = true;
    return sheet;
}

}  // namespace

// Looks only for the entry's presence; its contents are not examined.
bool is_xlsb_package(const OfficePackage& package) { return package.has_entry("xl/workbook.bin"); }

core::Result<XlsbWorkbook> read_xlsb_workbook(OfficePackage& package, std::size_t max_sheets,
                                              const ExtractionLimits& limits) {
    constexpr std::string_view part = "xl/workbook.bin";
    auto workbook = TRY(package.read(part));
    if (!workbook) return core::fail(make_error(ExtractError::Package, "Cannot detect file format", "no xl/workbook.bin"));
    std::vector<std::string> sheet_ids;
    XlsbWorkbook out;
    RecordStream records(*workbook);
    Record record;
    while (records.next(record)) {
        if (record.type != bundle_sheet) continue;
        Fields fields(record.body);
        std::uint32_t state = 0, tab = 0;
        std::string id, name;
        if (!fields.u32(state) || !fields.u32(tab) || !fields.wide_string(id, true) || !fields.wide_string(name))
            return core::fail(malformed(part, "truncated sheet entry"));
        // Ids and names are pushed together, so the same index means the same sheet in both lists.
        sheet_ids.push_back(std::move(id));
        out.sheet_names.push_back(core::repair_utf8(name));
    }
    if (!records.error().empty()) return core::fail(malformed(part, records.error()));

    const auto shared = TRY(read_shared_strings(package, limits));
    const auto targets = TRY(relationship_targets(package));
    const auto dates = binary_date_styles(package);
    std::uint64_t budget = limits.max_spreadsheet_cells;
    // Names are returned for every sheet, but cells only for the first `max_sheets`.
    for (std::size_t s = 0; s < std::min(max_sheets, sheet_ids.size()); ++s) {
        auto target = targets.find(sheet_ids[s]);
        // A damaged sheet reads as unreadable; one past a bound makes the workbook too large to read.
        auto data = target == targets.end() ? std::optional<std::string>()
                                            : TRY(read_optional_part(package, target->second, false));
        if (!data) {
            // The placeholder keeps `sheets` aligned with `sheet_names` when a sheet has no
            // relationship target or its part yields no data.
            out.sheets.emplace_back();
            continue;
        }
        out.sheets.push_back(read_sheet(*data, shared, dates, budget));
    }
    return out;
}

}  // namespace lumora::extract
