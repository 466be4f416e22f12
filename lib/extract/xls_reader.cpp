/*
 * Reads an Excel 97-2003 workbook in three layers. CompoundFile follows sector chains to pull the
 * "Workbook" stream out of the file, RecordStream cuts that stream into records with their
 * continuations, and PieceReader reads fields and strings across the cuts. read_globals goes
 * first, since it yields the sheet offsets, shared strings and date flags that read_sheet needs to
 * interpret cells. One cell budget is passed from sheet to sheet. Damage to the container or the
 * globals fails the whole workbook, while damage inside one sheet costs only that sheet.
 */
#include "extract/xls_reader.h"

#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "core/text/utf8.h"
#include "extract/extract_error.h"
#include "extract/workbook_parts.h"

namespace lumora::extract {

namespace {
// Named apart: the unity build puts this file beside the binary workbook reader's own record helpers.
namespace legacy {

core::Error damaged(std::string_view reason) {
    return make_error(ExtractError::Package, "No se pudo leer el libro de Excel 97-2003; puede estar dañado",
                      "Failed to read the Excel 97-2003 workbook: " + std::string(reason));
}

// Excel 5.0 and 95 (BIFF5) keep their records in a "Book" stream, or start "Workbook" with an older version: a
// format of its own that this reader does not read, which is not damage.
core::Error older_than_excel_97() {
    return make_error(ExtractError::Package, "Excel 5.0/95 workbooks are not supported; only Excel 97 and later");
}

// Does no bounds check: the caller must know that at + 1 is inside the data. The casts to unsigned
// bytes stop values from 0x80 up from being sign-extended into the high byte. le32 and le_f64
// build on this and need 4 and 8 bytes.
std::uint16_t le16(std::string_view data, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(data[at]) |
                                      static_cast<std::uint8_t>(data[at + 1]) << 8);
}
std::uint32_t le32(std::string_view data, std::size_t at) {
    return static_cast<std::uint32_t>(le16(data, at)) | static_cast<std::uint32_t>(le16(data, at + 2)) << 16;
}
double le_f64(std::string_view data, std::size_t at) {
    const std::uint64_t bits = static_cast<std::uint64_t>(le32(data, at)) |
                               static_cast<std::uint64_t>(le32(data, at + 4)) << 32;
    double value = 0;
    // Copying the bits is the defined way to reinterpret them; a pointer cast would break aliasing
    // rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// ---- compound file ---------------------------------------------------------------------------------------------

constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;
// Table entries with this value, like other values at or past the sector count, cannot be followed
// by chain().
constexpr std::uint32_t free_sector = 0xFFFFFFFF;
// One directory entry. stream() steps through the directory in units of this size and reads the
// name, type, start and size at fixed places inside it.
constexpr std::size_t directory_entry_size = 128;
// Small streams are stored in pieces of this size inside the mini stream, whose own bytes lie in
// ordinary sectors.
constexpr std::size_t mini_sector_size = 64;

// Holds a view of the file and does not copy it, so the caller's buffer must outlive the object.
// The allocation table is one array in which fat_[n] is the sector that follows sector n; the
// directory is a copy joined from its chain. open() is the way to get a usable object, because the
// other methods rely on the limits it checks.
class CompoundFile {
public:
    static core::Result<CompoundFile> open(std::string_view file) {
        static constexpr std::string_view signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        // The 512-byte minimum covers each fixed header read below; the last of the 109 table
        // places ends exactly at byte 512 (0x4C + 4 * 109).
        if (file.size() < 512 || file.substr(0, 8) != signature)
            return core::fail(
                make_error(ExtractError::Package, "Cannot detect file format", "not an Excel 97-2003 workbook"));
        CompoundFile cf;
        cf.file_ = file;
        const auto shift = le16(file, 0x1E);
        if (shift != 9 && shift != 12) return core::fail(damaged("unsupported sector size"));
        // A shift of 9 gives 512-byte sectors and 12 gives 4096.
        cf.sector_size_ = std::size_t{1} << shift;
        // Keeps the subtraction in the next statement from wrapping. The header takes the first
        // sector-sized slot and the rest is rounded up: with 512-byte sectors, a file of 1300
        // bytes has 788 after the header, which makes 2 sectors, the second holding 276 bytes.
        if (file.size() < cf.sector_size_) return core::fail(damaged("truncated header"));
        // A partly written last sector is still readable up to the end of the file.
        cf.sector_count_ = (file.size() - cf.sector_size_ + cf.sector_size_ - 1) / cf.sector_size_;
        cf.mini_cutoff_ = le32(file, 0x38);
        cf.first_mini_fat_ = le32(file, 0x3C);
        const auto fat_sectors = le32(file, 0x2C);
        // Bounds the loops and the reservation below by the real file size, whatever the header
        // claims.
        if (fat_sectors > cf.sector_count_) return core::fail(damaged("allocation table larger than the file"));

        // Where the allocation table lives: 109 places in the header, the rest in a chain of extension sectors.
        std::vector<std::uint32_t> fat_places;
        for (std::size_t i = 0; i < 109 && fat_places.size() < fat_sectors; ++i)
            fat_places.push_back(le32(file, 0x4C + 4 * i));
        std::uint32_t extension = le32(file, 0x44);
        // Marks visited extension sectors, so a chain that points back to itself ends in an error
        // and not in an endless loop.
        std::vector<bool> seen(cf.sector_count_, false);
        // The last four bytes of an extension sector give the next one, so a 512-byte sector holds
        // 127 places and one link.
        const std::size_t per_extension = cf.sector_size_ / 4 - 1;
        while (fat_places.size() < fat_sectors) {
            if (extension >= cf.sector_count_) return core::fail(damaged("allocation table chain leaves the file"));
            if (seen[extension]) return core::fail(damaged("allocation table chain loops"));
            seen[extension] = true;
            const auto sector = cf.sector(extension);
            if (sector.size() < cf.sector_size_) return core::fail(damaged("truncated allocation table"));
            for (std::size_t i = 0; i < per_extension && fat_places.size() < fat_sectors; ++i)
                fat_places.push_back(le32(sector, 4 * i));
            extension = le32(sector, 4 * per_extension);
        }
        cf.fat_.reserve(fat_places.size() * (cf.sector_size_ / 4));
        // The order of places matters: the tables are joined end to end, and an entry's position
        // in the result is the sector number it describes.
        for (auto place : fat_places) {
            if (place >= cf.sector_count_) return core::fail(damaged("allocation table sector outside the file"));
            const auto sector = cf.sector(place);
            for (std::size_t i = 0; i + 4 <= sector.size(); i += 4) cf.fat_.push_back(le32(sector, i));
        }

        // The directory's length is not known here, so SIZE_MAX asks for the whole chain up to its
        // end mark. Requiring one full entry afterwards lets mini_chain read the root entry
        // without a check.
        cf.directory_ = TRY(cf.chain(le32(file, 0x30), SIZE_MAX));
        if (cf.directory_.size() < directory_entry_size) return core::fail(damaged("no directory"));
        return cf;
    }

    // The named stream's bytes (small streams from the mini stream); nullopt when there is no such stream.
    core::Result<std::optional<std::string>> stream(std::u16string_view name) {
        // Scans the entries in stored order and returns the first stream whose name matches; the
        // tree links between entries are not used.
        for (std::size_t at = 0; at + directory_entry_size <= directory_.size(); at += directory_entry_size) {
            const std::string_view entry(directory_.data() + at, directory_entry_size);
            // Type 2 marks a stream, so a storage with the same name is passed over.
            if (entry[66] != 2 || !same_name(entry, name)) continue;
            std::uint64_t size = le32(entry, 120);
            // Version 3 files may leave garbage in the high half of the size.
            if (sector_size_ != 512) size |= static_cast<std::uint64_t>(le32(entry, 124)) << 32;
            // A stream cannot be larger than its file; the check comes before any byte is
            // gathered.
            if (size > file_.size()) return core::fail(damaged("stream larger than the file"));
            const auto start = le32(entry, 116);
            // The cutoff comes from the header. A stream below it starts at a mini sector number,
            // one at or above it at an ordinary sector number, so the wrong branch would read
            // unrelated bytes.
            if (size < mini_cutoff_) return std::optional<std::string>(TRY(mini_chain(start, size)));
            return std::optional<std::string>(TRY(chain(start, size)));
        }
        return std::optional<std::string>();
    }

private:
    // The stored length counts bytes with the terminating zero: "Workbook" needs 2 * (8 + 1) = 18.
    // Letters a to z compare without case; other characters must be equal. The length test runs
    // first, so the loop compares names of equal length.
    static bool same_name(std::string_view entry, std::u16string_view name) {
        const auto bytes = le16(entry, 64);
        if (bytes != 2 * (name.size() + 1)) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char16_t c = static_cast<char16_t>(le16(entry, 2 * i));
            char16_t n = name[i];
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
            if (n >= u'a' && n <= u'z') n = static_cast<char16_t>(n - u'a' + u'A');
            if (c != n) return false;
        }
        return true;
    }

    // The + 1 steps over the header slot. The index must be below sector_count_, which guarantees
    // that the offset lies inside the file; substr would throw past its end. The view is shorter
    // than a sector for a partly written last one.
    std::string_view sector(std::uint32_t index) const {
        const std::size_t offset = (static_cast<std::size_t>(index) + 1) * sector_size_;
        return file_.substr(offset, sector_size_);
    }

    // The bytes of a sector chain, at most `size` of them; the chain must cover `size` unless `size` is SIZE_MAX.
    core::Result<std::string> chain(std::uint32_t start, std::uint64_t size) const {
        std::string out;
        std::vector<bool> seen(sector_count_, false);
        std::uint32_t at = start;
        // Stops as soon as enough bytes are there, so a stream of known size does not need an end
        // mark after its last sector.
        while (out.size() < size && at != end_of_chain) {
            // A sector must exist in the file and also have a table entry, because its link is
            // read below.
            if (at >= sector_count_ || at >= fat_.size()) return core::fail(damaged("sector chain leaves the file"));
            if (seen[at]) return core::fail(damaged("sector chain loops"));
            seen[at] = true;
            const auto bytes = sector(at);
            out.append(bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size - out.size()))));
            // A short sector is accepted as the last of its chain; in the middle, the bytes after
            // it would move to wrong positions.
            if (bytes.size() < sector_size_ && out.size() < size && fat_[at] != end_of_chain)
                return core::fail(damaged("truncated stream"));
            at = fat_[at];
        }
        if (size != SIZE_MAX && out.size() < size) return core::fail(damaged("truncated stream"));
        return out;
    }

    // The mini stream and its table are loaded at the first non-empty small stream and kept for
    // later calls. Both come from ordinary chains: the root entry gives the start and size of the
    // mini stream, the header gives the start of the table.
    core::Result<std::string> mini_chain(std::uint32_t start, std::uint64_t size) {
        if (size == 0) return std::string();
        if (!mini_loaded_) {
            mini_loaded_ = true;
            const std::string_view root(directory_.data(), directory_entry_size);
            // The first directory entry has to be the root, type 5, as its start and size fields
            // describe the mini stream.
            if (root[66] != 5) return core::fail(damaged("no root entry"));
            const std::uint64_t root_size = le32(root, 120);
            if (root_size > file_.size()) return core::fail(damaged("mini stream larger than the file"));
            mini_stream_ = TRY(chain(le32(root, 116), root_size));
            const auto table = TRY(chain(first_mini_fat_, SIZE_MAX));
            for (std::size_t i = 0; i + 4 <= table.size(); i += 4) mini_fat_.push_back(le32(table, i));
        }
        std::string out;
        std::vector<bool> seen(mini_fat_.size(), false);
        std::uint32_t at = start;
        while (out.size() < size) {
            if (at >= mini_fat_.size()) return core::fail(damaged("mini sector chain leaves the mini stream"));
            if (seen[at]) return core::fail(damaged("mini sector chain loops"));
            seen[at] = true;
            // The mini stream has no header slot, so mini sector 3 starts at byte 192.
            const std::size_t offset = static_cast<std::size_t>(at) * mini_sector_size;
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(mini_sector_size, size - out.size()));
            // The offset is compared first so that the subtraction cannot wrap. The last mini
            // sector needs only the bytes the stream still uses, not the full 64.
            if (offset > mini_stream_.size() || mini_stream_.size() - offset < take)
                return core::fail(damaged("truncated stream"));
            out.append(mini_stream_, offset, take);
            at = mini_fat_[at];
        }
        return out;
    }

    std::string_view file_;
    std::size_t sector_size_ = 512;
    std::size_t sector_count_ = 0;
    std::uint32_t mini_cutoff_ = 4096;
    std::uint32_t first_mini_fat_ = end_of_chain;
    std::vector<std::uint32_t> fat_;
    std::string directory_;
    bool mini_loaded_ = false;
    std::string mini_stream_;
    std::vector<std::uint32_t> mini_fat_;
};

// ---- BIFF8 records ---------------------------------------------------------------------------------------------

constexpr std::uint16_t rec_formula = 0x0006;
constexpr std::uint16_t rec_eof = 0x000A;
constexpr std::uint16_t rec_datemode = 0x0022;
constexpr std::uint16_t rec_filepass = 0x002F;
constexpr std::uint16_t rec_continue = 0x003C;
constexpr std::uint16_t rec_boundsheet = 0x0085;
constexpr std::uint16_t rec_mulrk = 0x00BD;
constexpr std::uint16_t rec_rstring = 0x00D6;
constexpr std::uint16_t rec_xf = 0x00E0;
constexpr std::uint16_t rec_sst = 0x00FC;
constexpr std::uint16_t rec_labelsst = 0x00FD;
constexpr std::uint16_t rec_number = 0x0203;
constexpr std::uint16_t rec_label = 0x0204;
constexpr std::uint16_t rec_boolerr = 0x0205;
constexpr std::uint16_t rec_string = 0x0207;
constexpr std::uint16_t rec_rk = 0x027E;
constexpr std::uint16_t rec_format = 0x041E;
constexpr std::uint16_t rec_bof = 0x0809;

// One record with the CONTINUE records that follow it: the body split where the records were.
struct Record {
    std::uint16_t type = 0;
    std::vector<std::string_view> pieces;
    // The first piece only. Fixed fields are read from here after a size check, while strings go
    // through PieceReader because they may run on into later pieces. Valid once next() has filled
    // the record.
    std::string_view body() const { return pieces.front(); }
};

// Walks records of four header bytes (type, length) and a body. The bodies are views into the
// stream, which must stay alive while a Record is in use.
class RecordStream {
public:
    RecordStream(std::string_view data, std::size_t at) : data_(data), pos_(at) {}

    // True with the next record; false at the end of the stream or when a record does not fit (then `truncated`).
    bool next(Record& record) {
        if (!header(record.type)) return false;
        // Drops the pieces of the previous record, as callers reuse one Record for the whole walk.
        record.pieces.assign(1, body_);
        std::uint16_t type = 0;
        while (pos_ + 4 <= data_.size() && le16(data_, pos_) == rec_continue) {
            // A continuation that does not fit fails the whole record, so callers never see half
            // of one.
            if (!header(type)) return false;
            record.pieces.push_back(body_);
        }
        return true;
    }
    bool truncated() const { return truncated_; }

private:
    bool header(std::uint16_t& type) {
        // Ending exactly on a record boundary is a normal end and leaves `truncated` unset; one to
        // three leftover bytes are a cut header and set it.
        if (pos_ >= data_.size()) return false;
        if (data_.size() - pos_ < 4) return fail();
        type = le16(data_, pos_);
        const std::size_t length = le16(data_, pos_ + 2);
        if (data_.size() - pos_ - 4 < length) return fail();
        body_ = data_.substr(pos_ + 4, length);
        pos_ += 4 + length;
        return true;
    }
    bool fail() {
        truncated_ = true;
        return false;
    }

    std::string_view data_;
    std::size_t pos_;
    std::string_view body_;
    bool truncated_ = false;
};

// Reads a record's fields across its continuations. Characters of a string that cross into a continuation are
// preceded there by a new option byte saying whether they are one or two bytes wide.
class PieceReader {
public:
    // Keeps a reference to the pieces, so the Record must not be advanced while this reader is in
    // use. The result of the skip is not needed: if it runs out of data, the next read fails as
    // well.
    explicit PieceReader(const std::vector<std::string_view>& pieces, std::size_t skip = 0) : pieces_(pieces) {
        skip_bytes(skip);
    }

    bool u8(std::uint8_t& value) {
        if (!room()) return false;
        value = static_cast<std::uint8_t>(pieces_[piece_][pos_++]);
        return true;
    }
    bool u16(std::uint16_t& value) {
        std::uint8_t lo = 0, hi = 0;
        if (!u8(lo) || !u8(hi)) return false;
        value = static_cast<std::uint16_t>(lo | hi << 8);
        return true;
    }
    bool u32(std::uint32_t& value) {
        std::uint16_t lo = 0, hi = 0;
        if (!u16(lo) || !u16(hi)) return false;
        value = static_cast<std::uint32_t>(lo) | static_cast<std::uint32_t>(hi) << 16;
        return true;
    }
    // Crosses piece boundaries as plain bytes, without expecting an option byte after them.
    bool skip_bytes(std::uint64_t count) {
        while (count > 0) {
            if (!room()) return false;
            const auto take = std::min<std::uint64_t>(count, pieces_[piece_].size() - pos_);
            pos_ += static_cast<std::size_t>(take);
            count -= take;
        }
        return true;
    }

    // A string of the given length: its option byte, then rich-text and phonetic sizes when the options say so,
    // the characters, then the rich-text runs and phonetic block (skipped).
    bool unicode_string(std::uint32_t length, std::string& out) {
        // Bit 0 means two-byte characters, bit 3 rich-text runs and bit 2 a phonetic block. The
        // two sizes come before the characters, runs first, and must be taken in that order.
        std::uint8_t options = 0;
        if (!u8(options)) return false;
        std::uint16_t runs = 0;
        std::uint32_t phonetic = 0;
        if ((options & 0x08) && !u16(runs)) return false;
        if ((options & 0x04) && !u32(phonetic)) return false;
        bool wide = options & 0x01;
        out.clear();
        std::uint32_t high_surrogate = 0;
        for (std::uint32_t i = 0; i < length; ++i) {
            // Handles the crossing here and not through room(), because a string resumed in a
            // continuation starts with a fresh option byte; taken as text, it would shift what
            // follows. The width may change there, so one string can mix both.
            if (pos_ >= pieces_[piece_].size()) {
                if (piece_ + 1 >= pieces_.size()) return false;
                ++piece_;
                pos_ = 0;
                std::uint8_t again = 0;
                if (!u8(again)) return false;
                wide = again & 0x01;
            }
            std::uint32_t unit = 0;
            if (wide) {
                std::uint16_t u = 0;
                if (!u16(u)) return false;
                unit = u;
            } else {
                std::uint8_t b = 0;
                if (!u8(b)) return false;
                unit = b;  // one-byte characters are the low half of UTF-16, that is Latin-1
            }
            // `length` counts UTF-16 units, so a pair takes two turns of the loop: the high half
            // waits until the low one arrives. D83D then DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. A half without its partner becomes U+FFFD.
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (high_surrogate) out += core::encode_utf8(0xFFFD);
                high_surrogate = unit;
                continue;
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += core::encode_utf8(high_surrogate ? 0x10000 + ((high_surrogate - 0xD800) << 10) + (unit - 0xDC00)
                                                        : 0xFFFD);
                high_surrogate = 0;
                continue;
            }
            if (high_surrogate) out += core::encode_utf8(0xFFFD);
            high_surrogate = 0;
            out += core::encode_utf8(static_cast<char32_t>(unit));
        }
        if (high_surrogate) out += core::encode_utf8(0xFFFD);
        // Skipping 4 bytes per run and the phonetic block places the reader at the next string,
        // which the shared string table depends on.
        return skip_bytes(std::uint64_t{runs} * 4) && skip_bytes(phonetic);
    }

private:
    // Moves past exhausted pieces; false at the very end.
    bool room() {
        // A loop and not a single step, since a continuation may be empty.
        while (pos_ >= pieces_[piece_].size()) {
            if (piece_ + 1 >= pieces_.size()) return false;
            ++piece_;
            pos_ = 0;
        }
        return true;
    }

    const std::vector<std::string_view>& pieces_;
    std::size_t piece_ = 0;
    std::size_t pos_ = 0;
};

// What the sheets need from the start of the stream. Cells index `shared` and `date_formats` by
// position, so the order of both must follow the records.
struct Globals {
    struct Sheet {
        std::string name;
        // Where the sheet's first record starts, counted from the beginning of the workbook
        // stream.
        std::uint32_t offset = 0;
    };
    std::vector<Sheet> sheets;
    std::vector<std::string> shared;
    std::vector<bool> date_formats;  // per cell format (XF)
    bool dates_1904 = false;
};

// Reads from the stream's start to the first EOF record; the sheets' own records are reached later
// through their offsets.
core::Result<Globals> read_globals(std::string_view stream, const ExtractionLimits& limits) {
    RecordStream records(stream, 0);
    Record record;
    if (!records.next(record) || record.type != rec_bof || record.body().size() < 4)
        return core::fail(damaged("not a BIFF8 workbook"));
    // The version is tested before the general check so that an older workbook gets its own
    // message and is not reported as damaged.
    if (le16(record.body(), 0) == 0x0500) return core::fail(older_than_excel_97());
    if (le16(record.body(), 0) != 0x0600 || le16(record.body(), 2) != 0x0005)
        return core::fail(damaged("not a BIFF8 workbook"));
    Globals out;
    std::map<std::uint16_t, std::string> formats;
    std::vector<std::uint16_t> xf_formats;
    while (records.next(record)) {
        const auto body = record.body();
        if (record.type == rec_eof) break;
        switch (record.type) {
            // Stops at once, because the contents of later records are encrypted and would be read
            // as nonsense.
            case rec_filepass:
                return core::fail(make_error(ExtractError::Package,
                                             "El libro de Excel está protegido con contraseña y no se puede leer",
                                             "The workbook is encrypted"));
            case rec_datemode:
                if (body.size() >= 2) out.dates_1904 = le16(body, 0) == 1;
                break;
            case rec_boundsheet: {
                // Skips the four-byte offset and two bytes of flags to reach the name, whose
                // length is a single byte here, unlike the two-byte lengths of formats and shared
                // strings.
                PieceReader fields(record.pieces, 6);
                std::uint8_t length = 0;
                Globals::Sheet sheet;
                if (body.size() < 8 || !fields.u8(length) || !fields.unicode_string(length, sheet.name))
                    return core::fail(damaged("malformed sheet entry"));
                sheet.offset = le32(body, 0);
                out.sheets.push_back(std::move(sheet));
                break;
            }
            case rec_format: {
                PieceReader fields(record.pieces);
                std::uint16_t id = 0, length = 0;
                std::string code;
                // A malformed format is left out, and its id is then judged by number alone.
                if (fields.u16(id) && fields.u16(length) && fields.unicode_string(length, code)) formats[id] = code;
                break;
            }
            case rec_xf:
                if (body.size() >= 4) xf_formats.push_back(le16(body, 2));
                break;
            case rec_sst: {
                // Skips two four-byte counts; the second, the number of distinct strings, drives
                // the loop.
                PieceReader fields(record.pieces, 8);
                if (body.size() < 8) return core::fail(damaged("malformed shared strings"));
                const std::uint32_t unique = le32(body, 4);
                for (std::uint32_t i = 0; i < unique; ++i) {
                    // Too many strings is an error and not a cut, unlike cells past the budget,
                    // which just end the sheet.
                    if (out.shared.size() >= limits.max_spreadsheet_cells)
                        return core::fail(damaged("too many shared strings"));
                    std::uint16_t length = 0;
                    std::string text;
                    // A count larger than the strings present is common in damaged files; keep what is there.
                    if (!fields.u16(length) || !fields.unicode_string(length, text)) break;
                    out.shared.push_back(std::move(text));
                }
                break;
            }
            default: break;
        }
    }
    if (records.truncated()) return core::fail(damaged("truncated record"));
    // Resolved after the loop, so a cell format may come before the number format it names.
    for (auto format : xf_formats) {
        const auto it = formats.find(format);
        out.date_formats.push_back(
            workbook_parts::is_date_format(format, it == formats.end() ? std::string_view() : std::string_view(it->second)));
    }
    return out;
}

// An offset outside the stream, or one that does not lead to a BOF record, returns the sheet as it
// was created; `readable` is set only at the end of a full pass.
XlsbSheet read_sheet(std::string_view stream, std::uint32_t offset, const Globals& globals, std::uint64_t& budget) {
    XlsbSheet sheet;
    if (offset >= stream.size()) return sheet;
    RecordStream records(stream, offset);
    Record record;
    if (!records.next(record) || record.type != rec_bof) return sheet;
    // Counts open BOF records. The sheet's own is 1, an embedded chart raises it to 2, and its EOF
    // brings it back, so only the EOF that reaches 0 ends the sheet.
    int depth = 1;
    // A formula with a text result is followed (after any shared-formula records) by a STRING record holding it.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_text;
    // Days in the 1904 system are moved to the 1900 system, where 1904-01-01 is serial 1462, so
    // later code deals with one system.
    const auto number = [&](std::uint16_t xf, double value) -> CellValue {
        if (xf < globals.date_formats.size() && globals.date_formats[xf])
            return CellDateSerial{globals.dates_1904 ? value + 1462 : value};
        return value;
    };
    // Returns false and sets `overflow` once the budget is gone, which also ends the record loop.
    // The cells stored so far stay and the sheet still counts as readable.
    const auto put = [&](std::uint16_t row, std::uint16_t col, CellValue value) {
        if (budget == 0) {
            sheet.overflow = true;
            return false;
        }
        --budget;
        sheet.cells.push_back({row, col, std::move(value)});
        return true;
    };
    bool ended = false;
    while (!ended && !sheet.overflow && records.next(record)) {
        const auto body = record.body();
        if (record.type == rec_bof) {
            ++depth;  // an embedded chart's records, up to its own end
            continue;
        }
        if (record.type == rec_eof) {
            ended = --depth == 0;
            continue;
        }
        if (depth != 1) continue;
        // Handled before the size check and the row and column read below, because a STRING record
        // has no position of its own; it takes that of the waiting formula.
        if (record.type == rec_string) {
            if (!pending_text) continue;
            PieceReader fields(record.pieces);
            std::uint16_t length = 0;
            std::string text;
            if (fields.u16(length) && fields.unicode_string(length, text) && !text.empty())
                put(pending_text->first, pending_text->second, std::move(text));
            pending_text.reset();
            continue;
        }
        if (body.size() < 6) continue;
        const auto row = le16(body, 0), col = le16(body, 2), xf = le16(body, 4);
        switch (record.type) {
            case rec_number:
                if (body.size() >= 14) put(row, col, number(xf, le_f64(body, 6)));
                break;
            case rec_rk:
                if (body.size() >= 10) {
                    const auto rk = le32(body, 6);
                    // Low bits 10 mean an integer not divided by 100, kept as an integer: 0x2A
                    // gives 10. A date style wins over this, so that the value becomes a serial.
                    const bool whole = (rk & 0x3) == 0x2;
                    const bool date = xf < globals.date_formats.size() && globals.date_formats[xf];
                    put(row, col, whole && !date ? CellValue{static_cast<std::int64_t>(static_cast<std::int32_t>(rk) >> 2)}
                                                 : number(xf, workbook_parts::rk_number(rk)));
                }
                break;
            case rec_mulrk: {
                // row, first column, then six bytes (format, RK) per cell, then the last column.
                if (body.size() < 12 || (body.size() - 6) % 6 != 0) break;
                // A body of 18 bytes holds (18 - 6) / 6 = 2 cells. The second has its format at
                // byte 10, its RK at byte 12 and the column after the first.
                const std::size_t count = (body.size() - 6) / 6;
                for (std::size_t i = 0; i < count; ++i) {
                    const auto cell_xf = le16(body, 4 + 6 * i);
                    const auto rk = le32(body, 6 + 6 * i);
                    const bool whole = (rk & 0x3) == 0x2;
                    const bool date = cell_xf < globals.date_formats.size() && globals.date_formats[cell_xf];
                    const auto c = static_cast<std::uint16_t>(col + i);
                    if (!put(row, c, whole && !date ? CellValue{static_cast<std::int64_t>(static_cast<std::int32_t>(rk) >> 2)}
                                                    : number(cell_xf, workbook_parts::rk_number(rk))))
                        break;
                }
                break;
            }
            case rec_labelsst:
                // An index past the table is a damaged cell, left empty.
                if (body.size() >= 10)
                    if (const auto index = le32(body, 6); index < globals.shared.size())
                        put(row, col, globals.shared[index]);
                break;
            // Both types hold their text in the cell record itself, after the six position bytes;
            // formatting data that follows the text is not read.
            case rec_label:
            case rec_rstring: {
                PieceReader fields(record.pieces, 6);
                std::uint16_t length = 0;
                std::string text;
                if (fields.u16(length) && fields.unicode_string(length, text)) put(row, col, std::move(text));
                break;
            }
            case rec_boolerr:
                if (body.size() >= 8) {
                    const auto value = static_cast<std::uint8_t>(body[6]);
                    // Byte 7 tells the two kinds apart: non-zero makes byte 6 an error code, zero
                    // makes it a boolean.
                    if (body[7]) put(row, col, CellError{workbook_parts::error_code_text(value)});
                    else put(row, col, value != 0);
                }
                break;
            case rec_formula:
                // Cleared first, so a text waiting for an earlier formula cannot land in this
                // cell's place or the other way round.
                pending_text.reset();
                if (body.size() < 14) break;
                // The cached result: a number, or when its last two bytes are 0xFFFF, a tagged other kind.
                if (le16(body, 12) != 0xFFFF) {
                    put(row, col, number(xf, le_f64(body, 6)));
                } else {
                    // Tag 0 announces a text in a later STRING record, 1 a boolean and 2 an error
                    // code, both in byte 8.
                    switch (static_cast<std::uint8_t>(body[6])) {
                        case 0: pending_text.emplace(row, col); break;
                        case 1: put(row, col, static_cast<std::uint8_t>(body[8]) != 0); break;
                        case 2: put(row, col, CellError{workbook_parts::error_code_text(static_cast<std::uint8_t>(body[8]))}); break;
                        default: break;  // an empty text result
                    }
                }
                break;
            default: break;
        }
    }
    // A sheet whose records run past the stream is damaged; what was read before is not trusted either.
    if (records.truncated()) return XlsbSheet{};
    sheet.readable = true;
    return sheet;
}

}  // namespace legacy
}  // namespace

// Works on bytes already in memory; the result owns its data, so `file` may go once this returns.
// Names are listed for every sheet, while cells are read for the first max_sheets only.
core::Result<XlsWorkbook> read_xls_bytes(std::string_view file, std::size_t max_sheets,
                                         const ExtractionLimits& limits) {
    auto compound = TRY(legacy::CompoundFile::open(file));
    auto stream = TRY(compound.stream(u"Workbook"));
    if (!stream) {
        // Looked for only when "Workbook" is absent, so a file that holds both streams is read as
        // the newer format.
        if (TRY(compound.stream(u"Book"))) return core::fail(legacy::older_than_excel_97());
        return core::fail(legacy::damaged("no BIFF8 workbook stream"));
    }
    const auto globals = TRY(legacy::read_globals(*stream, limits));
    XlsWorkbook out;
    // One budget for the whole workbook: a large early sheet can leave later ones with few cells
    // or none.
    std::uint64_t budget = limits.max_spreadsheet_cells;
    for (const auto& sheet : globals.sheets) {
        out.sheet_names.push_back(sheet.name);
        if (out.sheets.size() < max_sheets) out.sheets.push_back(legacy::read_sheet(*stream, sheet.offset, globals, budget));
    }
    return out;
}

core::Result<XlsWorkbook> read_xls_workbook(const std::filesystem::path& path, std::size_t max_sheets,
                                            const ExtractionLimits& limits) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return core::fail(unreadable_file(ec.value()));
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > limits.max_package_bytes)
        return core::fail(make_error(ExtractError::TooLarge, "El archivo es demasiado grande para extraer su texto"));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return core::fail(
            make_error(ExtractError::Io, "No se pudo leer el archivo", "Cannot open " + path.filename().string()));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Shrinks the buffer to what was really read, in case the file became shorter after its size
    // was taken.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return read_xls_bytes(bytes, max_sheets, limits);
}

}  // namespace lumora::extract
