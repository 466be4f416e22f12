// Workbooks read with the kind of every cell kept (integer, number, text, boolean, date serial, ISO date or
// duration text, error, empty), for the spreadsheet preview: .xls/.xla (BIFF8), .xlsx/.xlsm/.xlam (Office Open
// XML), .ods (OpenDocument), .xlsb (binary workbook). The extension as written picks the reader; any other name
// tries each in turn and fails with "Cannot detect file format".
// A sheet's range is the rectangle of its used cells, every row of equal length, bounded by the extraction limits.
//
// Thread-safety: pure functions over the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "extract/extraction_limits.h"

namespace lumora::extract {

struct CellEmpty {
    bool operator==(const CellEmpty&) const = default;
};
struct CellError {
    std::string code;
    bool operator==(const CellError&) const = default;
};
struct CellDateSerial {
    double serial = 0;
    bool operator==(const CellDateSerial&) const = default;
};
struct CellIsoDateTime {
    std::string text;
    bool operator==(const CellIsoDateTime&) const = default;
};
struct CellIsoDuration {
    std::string text;
    bool operator==(const CellIsoDuration&) const = default;
};
using CellValue = std::variant<CellEmpty, std::int64_t, double, std::string, bool, CellDateSerial, CellIsoDateTime,
                               CellIsoDuration, CellError>;

struct SheetRange {
    std::vector<std::vector<CellValue>> rows;  // empty when the sheet has no used cell
};

struct TypedWorkbook {
    std::vector<std::string> sheet_names;          // every sheet, in workbook order
    std::vector<std::optional<SheetRange>> ranges;  // the first `max_sheets`; absent when a sheet cannot be read
};

core::Result<TypedWorkbook> read_typed_workbook(const std::filesystem::path& path, std::size_t max_sheets,
                                                const ExtractionLimits& limits = {});

}  // namespace lumora::extract
