// The typed rows of the desktop queries over real SQLite results: the storage classes each field type accepts, a
// damaged row left out while the others stay, columns the result lacks, extra columns and averages of NULLs.
#include "store/desktop_rows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "core/json/json_value.h"
#include "core/json/writer.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora::store;

// Joins the text of every file in the log folder, or gives an empty string when the folder does
// not exist. Directory order is unspecified, so callers search for a single line and do not rely
// on the order of files. APPDATA must be set, because a path cannot be built from a null pointer.
std::string session_log() {
    std::string all;
    const auto logs = std::filesystem::path(std::getenv("APPDATA")) / "lumora" / "logs";
    if (!std::filesystem::exists(logs)) return all;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) all += testing_support::read_file(entry.path());
    return all;
}

struct RowsFixture : ::testing::Test {
    // Declared before the connection, so it is destroyed after it: the database is closed before
    // its folder is removed.
    testing_support::TempDir dir;
    std::unique_ptr<Connection> db = Connection::open(dir / "rows.db", std::chrono::seconds(5)).value();

    // Runs the SQL without parameters and decodes it with the record's own layout. The last
    // argument, "test", is the label that starts the log lines about rows left out.
    template <class R>
    core::Result<std::vector<R>> read(std::string_view sql) {
        return read_rows<R>(*db, R::layout(), sql, {}, "test");
    }
};

TEST(DecodeValue, StorageClassesPerFieldType) {
    // The text is a single letter but two bytes in UTF-8, C3 A9, which the blob check below relies
    // on.
    const Value null, integer = std::int64_t{7}, real = 1.5, text = std::string("é"), blob = Blob{1, 2};
    // NULL gives the empty value of every type.
    EXPECT_EQ(decode_value<std::string>(null).value(), "");
    EXPECT_EQ(decode_value<std::optional<std::string>>(null).value(), std::nullopt);
    EXPECT_EQ(decode_value<std::int64_t>(null).value(), 0);
    EXPECT_FALSE(decode_value<bool>(null).value());
    EXPECT_EQ(decode_value<double>(null).value(), 0.0);
    EXPECT_EQ(decode_value<std::optional<double>>(null).value(), std::nullopt);
    EXPECT_TRUE(decode_value<Blob>(null).value().empty());
    // Accepted classes.
    EXPECT_EQ(decode_value<std::string>(text).value(), "é");
    EXPECT_EQ(decode_value<std::int32_t>(integer).value(), 7);
    // Zero is false and other integers are true, so 2 is accepted and not treated as out of range.
    EXPECT_TRUE(decode_value<bool>(Value(std::int64_t{2})).value());
    EXPECT_EQ(decode_value<double>(real).value(), 1.5);
    // Text is accepted for a blob field and gives its raw UTF-8 bytes. The reverse does not hold:
    // a blob read as text leaves the row out in the table of cases further down.
    EXPECT_EQ(decode_value<Blob>(text).value(), (Blob{0xC3, 0xA9}));
    EXPECT_EQ(decode_value<Blob>(blob).value(), (Blob{1, 2}));
    // No conversion between classes.
    EXPECT_FALSE(decode_value<double>(integer));
    EXPECT_FALSE(decode_value<std::string>(integer));
    EXPECT_FALSE(decode_value<std::int64_t>(text));
    EXPECT_FALSE(decode_value<bool>(real));
    EXPECT_EQ(decode_value<double>(integer).error().message(),
              "mismatched types; field type `f64` (as SQL type `REAL`) is not compatible with SQL type `INTEGER`");
    // Range and encoding.
    EXPECT_EQ(decode_value<std::int32_t>(Value(std::int64_t{2147483647})).value(), 2147483647);
    EXPECT_EQ(decode_value<std::int32_t>(Value(std::int64_t{2147483648})).error().message(),
              "out of range integral type conversion attempted");
    // The byte FF cannot occur in UTF-8, so the text is refused although its storage class is
    // right.
    EXPECT_FALSE(decode_value<std::string>(Value(std::string("ab\xff"))));
}

// A one-field record of field type T, read by position.
template <class T>
struct One {
    T value{};
    // The layout is built once for each T, on first use, and lives until the program ends, so
    // returning a reference is sound. The queries below name their column after the expression,
    // not "value", so only reading by position can find it.
    static const RowLayout<One>& layout() {
        static const RowLayout<One> layout{false, {row_field("value", &One::value)}};
        return layout;
    }
};

// The quotes keep text apart from the other outcomes: an empty string shows as '' and cannot be
// taken for "absent" or "left out".
std::string shown(const std::string& text) { return "'" + text + "'"; }
std::string shown(std::int64_t n) { return std::to_string(n); }
// Needed beside the 64-bit version: a 32-bit argument converts equally well to int64, bool and
// double, so the call would be ambiguous without it.
std::string shown(std::int32_t n) { return std::to_string(n); }
std::string shown(bool b) { return b ? "true" : "false"; }
// fmt prints the shortest form, so 3.0 shows as 3 and 0.0 as 0, as the table of cases expects.
std::string shown(double d) { return fmt::format("{}", d); }
// The leading x keeps an empty blob visible as "x", and bytes 1 and 2 show as x0102.
std::string shown(const Blob& bytes) {
    std::string hex = "x";
    for (const auto b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}
// Must come after the plain overloads. For built-in types, the inner call finds only the functions
// declared before this template.
template <class T>
std::string shown(const std::optional<T>& value) {
    return value ? shown(*value) : "absent";
}

// What a row holding `expression` gives as field type T: the value, or "left out" with the logged cause.
template <class T>
std::string read_as(Connection& db, const std::string& expression) {
    // The expression is pasted into the SQL instead of being bound, so SQLite itself decides its
    // storage class. One row is selected, so an empty result without an error means that the row
    // was dropped while decoding.
    auto rows = read_rows(db, One<T>::layout(), "SELECT " + expression, {}, "typed");
    if (!rows) return "failed: " + rows.error().message();
    if (rows->empty()) return "left out";
    return shown(rows->front().value);
}

TEST_F(RowsFixture, EachFieldTypeAcceptsItsStorageClassesOnly) {
    using Reader = std::string (*)(Connection&, const std::string&);
    struct Case {
        const char* type;
        // The instances of read_as share one signature, which lets one table mix every field type.
        Reader read;
        const char* expression;  // its storage class is the one SQLite gives the literal
        const char* expected;
    };
    // For each type the cases cover its own class, NULL and wrong classes. NULL gives the empty
    // value for a plain type and "absent" for an optional one. The 32-bit cases sit on both limits
    // and one step beyond each.
    const Case cases[] = {
        {"text", read_as<std::string>, "'é'", "'é'"},
        {"text", read_as<std::string>, "''", "''"},
        {"text", read_as<std::string>, "NULL", "''"},
        {"text", read_as<std::string>, "7", "left out"},
        {"text", read_as<std::string>, "1.5", "left out"},
        {"text", read_as<std::string>, "x'61'", "left out"},
        {"text", read_as<std::string>, "CAST(x'61ff' AS TEXT)", "left out"},  // not UTF-8
        {"optional text", read_as<std::optional<std::string>>, "NULL", "absent"},
        {"optional text", read_as<std::optional<std::string>>, "'a'", "'a'"},
        {"optional text", read_as<std::optional<std::string>>, "7", "left out"},
        {"i64", read_as<std::int64_t>, "9223372036854775807", "9223372036854775807"},
        {"i64", read_as<std::int64_t>, "NULL", "0"},
        {"i64", read_as<std::int64_t>, "1.0", "left out"},
        {"i64", read_as<std::int64_t>, "'7'", "left out"},
        {"optional i64", read_as<std::optional<std::int64_t>>, "NULL", "absent"},
        {"optional i64", read_as<std::optional<std::int64_t>>, "7", "7"},
        {"optional i64", read_as<std::optional<std::int64_t>>, "7.0", "left out"},
        {"i32", read_as<std::int32_t>, "2147483647", "2147483647"},
        {"i32", read_as<std::int32_t>, "-2147483648", "-2147483648"},
        {"i32", read_as<std::int32_t>, "2147483648", "left out"},
        {"i32", read_as<std::int32_t>, "-2147483649", "left out"},
        {"bool", read_as<bool>, "2", "true"},
        {"bool", read_as<bool>, "0", "false"},
        {"bool", read_as<bool>, "NULL", "false"},
        {"bool", read_as<bool>, "1.0", "left out"},
        {"bool", read_as<bool>, "'1'", "left out"},
        {"f64", read_as<double>, "1.5", "1.5"},
        {"f64", read_as<double>, "AVG(3)", "3"},  // an average is REAL even over integers
        {"f64", read_as<double>, "NULL", "0"},
        {"f64", read_as<double>, "7", "left out"},
        {"optional f64", read_as<std::optional<double>>, "NULL", "absent"},
        {"optional f64", read_as<std::optional<double>>, "2", "left out"},
        {"bytes", read_as<Blob>, "x'0102'", "x0102"},
        {"bytes", read_as<Blob>, "'ab'", "x6162"},
        {"bytes", read_as<Blob>, "NULL", "x"},
        {"bytes", read_as<Blob>, "7", "left out"},
        {"bytes", read_as<Blob>, "0.5", "left out"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(*db, c.expression), c.expected) << c.type << " from " << c.expression;
    }
    // A dropped row must leave its cause in the log. This line fits the f64 read of 7: the label
    // is "typed", and the column appears by number because the record is read by position.
    const std::string log = session_log();
    EXPECT_NE(log.find("typed: row 0 left out: error occurred while decoding column 0: mismatched types; field type "
                       "`f64` (as SQL type `REAL`) is not compatible with SQL type `INTEGER`"),
              std::string::npos)
        << log;
}

TEST_F(RowsFixture, ABadRowIsLeftOutAndTheOthersStay) {
    ASSERT_TRUE(db->execute("CREATE TABLE email_folders (id TEXT, display_name TEXT, folder_type TEXT, "
                            "sync_enabled INTEGER, include_in_rag INTEGER, total_count INTEGER)"));
    // Row b holds 2147483648, one more than a 32-bit field can take, so only that row is damaged.
    // The NULLs in the other two are turned into 0 by the query.
    ASSERT_TRUE(db->execute("INSERT INTO email_folders VALUES ('a', 'Inbox', NULL, NULL, 1, 3), "
                            "('b', 'Huge', 'x', 1, 0, 2147483648), ('c', 'Sent', 'sent', 1, NULL, NULL)"));
    // The order by name is Huge, Inbox, Sent. The damaged row is therefore row 0 in the log, and
    // Inbox becomes the first row of the result.
    auto folders = read<EmailFolderConfig>(
        "SELECT ef.id, ef.display_name, ef.folder_type, COALESCE(ef.sync_enabled, 0) AS sync_enabled, "
        "COALESCE(ef.include_in_rag, 0) AS include_in_rag, COALESCE(ef.total_count, 0) AS total_count, "
        "0 AS local_count FROM email_folders ef ORDER BY ef.display_name");
    ASSERT_TRUE(folders) << folders.error().message();
    ASSERT_EQ(folders->size(), 2u);
    EXPECT_EQ((*folders)[0].display_name, "Inbox");
    EXPECT_FALSE((*folders)[0].sync_enabled);
    EXPECT_EQ((*folders)[1].display_name, "Sent");
    const std::string log = session_log();
    // The log file holds the quotes around the column name in escaped form, so the searched text
    // contains a backslash before each quote.
    EXPECT_NE(log.find("test: row 0 left out: error occurred while decoding column \\\"total_count\\\": out of range"),
              std::string::npos)
        << log;
    // Comparing the whole string also fixes the order of the keys. The NULL folder type stays
    // null, while the missing sync flag has become false through COALESCE.
    EXPECT_EQ(core::json::write_record(to_json((*folders)[0])),
              R"({"id":"a","display_name":"Inbox","folder_type":null,"sync_enabled":false,"include_in_rag":true,)"
              R"("total_count":3,"local_count":0})");
}

TEST_F(RowsFixture, ColumnsTheResultDoesNotHaveFailTheQuery) {
    ASSERT_TRUE(db->execute("CREATE TABLE t (folder TEXT, n INTEGER)"));
    // No rows: nothing is read, so a missing column is no failure.
    auto empty = read<IndexedFolderStatsRow>("SELECT folder FROM t");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES ('/a', 2)"));
    // The second column is called n here, and this record is matched by name, so file_count is not
    // found. Unlike a bad value, which costs one row, a missing column fails the whole read.
    auto by_name = read<IndexedFolderStatsRow>("SELECT folder, n FROM t");
    ASSERT_FALSE(by_name);
    EXPECT_EQ(by_name.error().message(), "no column found for name: file_count");
    // This record is read by position and needs two columns. With one selected, index 1 is the
    // first that does not exist.
    auto by_position = read<FolderFileCountRow>("SELECT folder FROM t");
    ASSERT_FALSE(by_position);
    EXPECT_EQ(by_position.error().message(), "column index out of bounds: the len is 1, but the index is 1");
    auto broken = read<FolderFileCountRow>("SELECT folder, n FROM missing_table");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message().find("no such table"), std::string::npos);
}

TEST_F(RowsFixture, PositionalRecordsIgnoreExtraColumnsAndKeepStoredNumbers) {
    ASSERT_TRUE(db->execute("CREATE TABLE onedrive_files (remote_id TEXT, name TEXT, modified_at TEXT, "
                            "has_embeddings INTEGER, vector BLOB)"));
    ASSERT_TRUE(db->execute("INSERT INTO onedrive_files VALUES ('r1', 'a.docx', '2025-01-01', 2, NULL)"));
    // Thirteen columns are selected: has_embeddings is at index 11, and the 'extra' at index 12
    // must be ignored. The NULLs hold the places of fields that this table lacks, because leaving
    // one out would shift all those after it.
    auto files = read<OneDriveFileRow>(
        "SELECT rowid, remote_id, name, NULL, NULL, NULL, NULL, NULL, modified_at, NULL, NULL, has_embeddings, "
        "'extra' FROM onedrive_files");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    // The stored 2 comes back as a number and is not reduced to true or 1.
    EXPECT_EQ((*files)[0].has_embeddings, 2);
    EXPECT_EQ((*files)[0].size_bytes, std::nullopt);
}

TEST_F(RowsFixture, AveragesOfOnlyNullsAreAbsent) {
    ASSERT_TRUE(db->execute("CREATE TABLE files (ext TEXT, indexing_time_ms INTEGER, embedding_time_ms INTEGER, "
                            "has_embeddings INTEGER)"));
    ASSERT_TRUE(db->execute("INSERT INTO files VALUES ('pdf', NULL, 10, 1), ('pdf', NULL, 20, 0)"));
    // Most of the aggregates have no alias, so the record can find them only by their position in
    // this list.
    auto metrics = read<ExtensionMetricRow>(
        "SELECT COALESCE(ext, 'sin extensión') AS extension, COUNT(*) AS count, AVG(indexing_time_ms), "
        "AVG(embedding_time_ms), SUM(CASE WHEN has_embeddings = 1 THEN 1 ELSE 0 END), COUNT(*) FROM files "
        "GROUP BY ext ORDER BY count DESC");
    ASSERT_TRUE(metrics) << metrics.error().message();
    ASSERT_EQ(metrics->size(), 1u);
    // AVG skips NULLs and gives NULL when nothing is left, which must become absent and not 0. The
    // other column averages 10 and 20 to 15.0, and one of the two files has embeddings.
    EXPECT_EQ((*metrics)[0].avg_indexing_time_ms, std::nullopt);
    EXPECT_EQ((*metrics)[0].avg_embedding_time_ms, 15.0);
    EXPECT_EQ((*metrics)[0].files_with_embeddings, 1);
}

}  // namespace
