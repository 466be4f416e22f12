// The user's filter over the file list: each kind of restriction, values that would break pasted SQL, folder
// matching by whole segments, and a filter the database refuses leaving the previous one in place.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/files_fts.h"
#include "store/view_manager.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::ViewFilter;
using lumora::store::ViewManager;

// Builds filters field by field.
struct Filter {
    // The setters for sizes and dates fill optional fields, so a bound of 0 is a real bound and
    // differs from one that was not set.
    ViewFilter value;
    Filter& search(std::string text) { value.search_query = std::move(text); return *this; }
    Filter& extensions(std::vector<std::string> list) { value.extensions = std::move(list); return *this; }
    Filter& folders(std::vector<std::string> list) { value.folder_paths = std::move(list); return *this; }
    Filter& size_min(std::int64_t v) { value.file_size_min = v; return *this; }
    Filter& size_max(std::int64_t v) { value.file_size_max = v; return *this; }
    Filter& after(std::int64_t v) { value.modified_after = v; return *this; }
    Filter& before(std::int64_t v) { value.modified_before = v; return *this; }
    // Lets a chain such as Filter().search("plan").size_min(1) stand where a ViewFilter is
    // expected. It returns a copy, so the result outlives the temporary Filter at the end of the
    // expression.
    operator ViewFilter() const { return value; }
};

// Gives each test a fresh set of eight files, one of them ignored, and reads back what the view
// lets through. Expected counts and orders in the tests rest on this data, so a file added here
// changes many of them.
class ViewManagerTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
        // Each row gives path, extension, size, modification time, text and the ignored flag. The
        // times all differ, which makes newest first a single possible order. Several rows are
        // near misses of others: Docs against Docs2 and docs, and 100%_real against 100x_real.
        const TestFile files[] = {
            {"/home/ana/Docs/informe.pdf", "pdf", 5000, 300, "informe de ventas anual", false},
            {"/home/ana/Docs/Notas.PDF", "PDF", 200, 200, "notas de la reunión", false},
            {"/home/ana/Docs/sub/plan.docx", "docx", std::nullopt, 100, "plan de estudios", false},
            {"/home/ana/Docs2/otro.pdf", "pdf", 50, 400, "otro informe", false},
            {"/home/ana/docs/minusculas.txt", "txt", 10, 500, "carpeta en minúsculas", false},
            {"/home/ana/100%_real/o'brien.txt", "txt", 10, 600, "o'brien escribió", false},
            {"/home/ana/100x_real/falso.txt", "txt", 10, 700, "no debe aparecer", false},
            {"/home/ana/Docs/oculto.pdf", "pdf", 10, 800, "informe oculto", true},
        };
        for (const auto& file : files) {
            insert_file(*pool_, file);
        }
        // FTS5's rebuild command reads the indexed content again from the start, so it has to come
        // after the last insert for the searches to find every row.
        run(*pool_, "INSERT INTO files_fts(files_fts) VALUES('rebuild')");
    }

    // The query has no ORDER BY: the order returned is the view's own, and tests compare it as it
    // comes. The connection goes back to the pool on return, so call this only when the calling
    // thread holds no other connection.
    std::vector<std::string> visible_names() {
        auto c = pool_->acquire().value();
        const auto rows = c->fetch_all("SELECT name FROM VisibleIndexedFiles").value();
        std::vector<std::string> out;
        for (const auto& row : rows) {
            out.push_back(row.get<std::string>("name").value());
        }
        return out;
    }

    std::shared_ptr<DbPool> pool_;
};

TEST_F(ViewManagerTest, EachRestrictionSelectsTheExpectedFilesNewestFirst) {
    ViewManager manager(pool_);
    struct Case {
        const char* what;
        ViewFilter filter;
        std::vector<std::string> expected;
    };
    // The seven files that are not ignored, by time from 700 down to 100. oculto.pdf has time 800
    // and would come first if the ignored flag were not applied.
    const std::vector<std::string> all = {"falso.txt",  "o'brien.txt", "minusculas.txt", "otro.pdf",
                                          "informe.pdf", "Notas.PDF",  "plan.docx"};
    // Bounds include their ends: sizes 100 to 5000 keep Notas.PDF (200) and informe.pdf (5000),
    // and times 200 to 400 keep all three files at 200, 300 and 400. plan.docx has no size, so any
    // size bound drops it. Read as a LIKE pattern, 100%_real would also match 100x_real and let
    // falso.txt in.
    const Case cases[] = {
        {"empty filter", {}, all},
        {"blank search", Filter().search("   "), all},
        {"empty lists", Filter().extensions({}).folders({}), all},
        {"search", Filter().search("informe"), {"otro.pdf", "informe.pdf"}},
        {"search with FTS5 operators", Filter().search("informe NOT otro"), {"informe.pdf"}},
        {"search with a quote", Filter().search("\"o'brien\""), {"o'brien.txt"}},
        {"extensions in any case", Filter().extensions({"PDF", "Docx"}),
         {"otro.pdf", "informe.pdf", "Notas.PDF", "plan.docx"}},
        {"folder by whole segments", Filter().folders({"/home/ana/Docs"}),
         {"informe.pdf", "Notas.PDF", "plan.docx"}},
        {"folder with a trailing slash", Filter().folders({"/home/ana/Docs/"}),
         {"informe.pdf", "Notas.PDF", "plan.docx"}},
        {"folder names are case-sensitive", Filter().folders({"/home/ana/docs"}),
         {"minusculas.txt"}},
        {"% and _ are literal", Filter().folders({"/home/ana/100%_real"}), {"o'brien.txt"}},
        {"several folders", Filter().folders({"/home/ana/Docs2", "/home/ana/Docs/sub"}),
         {"otro.pdf", "plan.docx"}},
        {"size bounds", Filter().size_min(100).size_max(5000), {"informe.pdf", "Notas.PDF"}},
        {"a zero minimum excludes unknown sizes", Filter().size_min(0),
         {"falso.txt", "o'brien.txt", "minusculas.txt", "otro.pdf", "informe.pdf", "Notas.PDF"}},
        {"date bounds", Filter().after(200).before(400), {"otro.pdf", "informe.pdf", "Notas.PDF"}},
        {"combined", Filter().search("informe").extensions({"pdf"}).folders({"/home/ana/Docs"}),
         {"informe.pdf"}},
    };
    // One manager serves all the cases, so each update must replace the filter before it. If
    // restrictions added up, the rows after the first narrow search would come out too short.
    for (const auto& c : cases) {
        auto count = manager.update_visible_files_view(c.filter);
        ASSERT_TRUE(count) << c.what << ": " << count.error().message();
        EXPECT_EQ(*count, static_cast<std::int64_t>(c.expected.size())) << c.what;
        EXPECT_EQ(visible_names(), c.expected) << c.what;
        EXPECT_EQ(manager.current_filter(), c.filter) << c.what;
    }
}

TEST_F(ViewManagerTest, FilterValuesNeverBecomeSql) {
    ViewManager manager(pool_);
    // Each value tries to end a quoted string, to act as a wildcard or to cut the text short. The
    // NUL case passes its length, 3 + 1 + 4 = 8, because building the string from the bare literal
    // would stop at the NUL and leave just "nul".
    const std::string hostile[] = {
        "x'); DROP TABLE files; --", "') OR 1=1 --", "'", "\\", std::string("nul\0byte", 8), "%", "_",
    };
    for (const auto& value : hostile) {
        const ViewFilter filter = Filter().extensions({value}).folders({value});
        auto count = manager.update_visible_files_view(filter);
        ASSERT_TRUE(count) << value << ": " << count.error().message();
        // No file has such an extension or folder, so a match could only come from a value being
        // read as SQL or as a pattern.
        EXPECT_EQ(*count, 0) << value;
    }
    // Counts the table itself, ignored file included, hence 8 and not 7.
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files"), 8);
    // The view's definition does not depend on the filter.
    const auto definition = text_scalar(*pool_, "SELECT sql FROM sqlite_master WHERE name = 'VisibleIndexedFiles'");
    ASSERT_TRUE(definition);
    EXPECT_EQ(definition->find("DROP"), std::string::npos);
}

TEST_F(ViewManagerTest, AnInvalidSearchKeepsThePreviousFilter) {
    ViewManager manager(pool_);
    const ViewFilter pdfs = Filter().extensions({"pdf"});
    // Three files, because Notas.PDF matches "pdf" whatever its case, while oculto.pdf stays
    // hidden.
    ASSERT_EQ(manager.update_visible_files_view(pdfs).value(), 3);
    // Four ways for FTS5 to refuse a query: a string left open, an operator with no operands, an
    // operator lacking its right side, and a column filter naming a column the index does not
    // have.
    for (std::string_view broken : {"\"unbalanced", "AND", "informe NOT", "nosuchcolumn: x"}) {
        auto result = manager.update_visible_files_view(Filter().search(std::string(broken)));
        ASSERT_FALSE(result) << broken;
        EXPECT_FALSE(result.error().message().empty());
        EXPECT_EQ(manager.current_filter(), pdfs) << broken;
        // The view keeps working with the previous filter.
        EXPECT_EQ(visible_names(), (std::vector<std::string>{"otro.pdf", "informe.pdf", "Notas.PDF"})) << broken;
    }
}

TEST_F(ViewManagerTest, ResetAndDefaultShowEveryFileThatIsNotIgnored) {
    ViewManager manager(pool_);
    // Narrows the list to one file first, so that the 7 after the reset shows a filter really
    // being removed.
    ASSERT_TRUE(manager.update_visible_files_view(Filter().search("plan")));
    EXPECT_EQ(manager.reset_view().value(), 7);
    EXPECT_EQ(manager.current_filter(), ViewFilter{});
    ASSERT_TRUE(manager.update_visible_files_view(Filter().size_min(1000)));
    EXPECT_EQ(manager.create_default_view().value(), 7);
    // One line comes from reset_view and one from create_default_view. The two narrowing updates
    // leave one file each, so their counts cannot match this text.
    EXPECT_EQ(count_log_lines({"View updated: 7 files visible"}), 2u);
}

TEST_F(ViewManagerTest, TheFilterOutlivesTheManagerUntilTheDefaultViewIsMade) {
    {
        ViewManager manager(pool_);
        ASSERT_TRUE(manager.update_visible_files_view(Filter().extensions({"docx"})));
    }
    // The manager that set the filter is already destroyed here, so the restriction is found
    // through the pool's connections and not in the ViewManager object.
    EXPECT_EQ(visible_names(), std::vector<std::string>{"plan.docx"});
    ViewManager restarted(pool_);
    ASSERT_TRUE(restarted.create_default_view());
    EXPECT_EQ(visible_names().size(), 7u);
}

TEST(ViewFilterJson, ReadsFieldKeysIgnoresOthersAndWritesAbsentAsNull) {
    // "sort" is not a field of the filter and is skipped, a null search_query reads the same as a
    // missing one, and file_size_min must arrive as 0 rather than as unset.
    auto filter = core::json::parse_record<ViewFilter>(
        R"({"extensions":["pdf","Docx"],"file_size_min":0,"search_query":null,"sort":"name","folder_paths":["/d"]})");
    ASSERT_TRUE(filter) << filter.error().message();
    const ViewFilter expected = Filter().extensions({"pdf", "Docx"}).folders({"/d"}).size_min(0);
    EXPECT_EQ(*filter, expected);
    // Fields are written in a fixed order, whatever their order in the input. The two raw literals
    // join into one string, so the comma ending the first is part of the JSON.
    EXPECT_EQ(core::json::write_record(*filter),
              R"({"search_query":null,"extensions":["pdf","Docx"],"folder_paths":["/d"],"file_size_min":0,)"
              R"("file_size_max":null,"modified_after":null,"modified_before":null})");
    EXPECT_EQ(core::json::parse_record<ViewFilter>("{}").value(), ViewFilter{});
    // Text where a number belongs fails the whole record instead of leaving that field unset.
    EXPECT_FALSE(core::json::parse_record<ViewFilter>(R"({"file_size_max":"grande"})"));
}

// While the keyword index is refilled (after an upgrade) the list filtered by a search shows the rows the refill
// has not reached as well as those it has; once it is over the index answers, for the filter already set too.
TEST_F(ViewManagerTest, ASearchDuringTheKeywordIndexRefillListsTheRowsItHasNotReached) {
    // The first row's text fills a refill chunk alone: the refill started below reaches it only.
    run(*pool_, "UPDATE files SET text_excerpt = 'informe de ventas anual ' || replace(hex(zeroblob(60000)), '00', "
                "'relleno ') WHERE name = 'informe.pdf'");
    {
        // The block hands the connection back before the count below asks the pool for one.
        auto c = pool_->acquire().value();
        auto transaction = c->begin_immediate();
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(lumora::store::start_files_fts_refill(*c));
        ASSERT_TRUE(transaction->commit());
    }
    // Confirms the half-filled state the test needs: the words of plan.docx and otro.pdf are not
    // in the index yet. Without this check the searches below could pass on a complete index.
    ASSERT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'estudios OR otro'"), 0);
    ViewManager manager(pool_);
    struct Case {
        const char* search;
        std::vector<std::string> names;  // sorted
    };
    // "plan ventas" finds nothing because both words must be in the same row: plan.docx has one
    // and informe.pdf the other. "PLAN" shows that case is ignored for rows outside the index too.
    const Case cases[] = {
        {"informe", {"informe.pdf", "otro.pdf"}},  // one reached, one not; the ignored one never
        {"plan estudios", {"plan.docx"}},
        {"PLAN", {"plan.docx"}},
        {"plan ventas", {}},
        {"delta", {}},
    };
    const auto shown = [&](const char* search) {
        // EXPECT and not ASSERT, since a failing ASSERT does a bare return, which does not compile
        // in a lambda that returns a value.
        EXPECT_TRUE(manager.update_visible_files_view(Filter().search(search)));
        auto names = visible_names();
        std::ranges::sort(names);
        return names;
    };
    for (const auto& [search, names] : cases) EXPECT_EQ(shown(search), names) << search;

    // Sets the filter while the refill is still under way; it is left untouched until the refill
    // is over.
    ASSERT_TRUE(manager.update_visible_files_view(Filter().search("informe")));
    {
        auto c = pool_->acquire().value();
        ASSERT_TRUE(lumora::store::continue_files_fts_refill(*c, {.pause = std::chrono::milliseconds(0)}));
    }
    // Reads the view directly, because shown() would set the filter again and hide whether the
    // earlier one follows the finished index.
    auto refilled = visible_names();
    std::ranges::sort(refilled);
    EXPECT_EQ(refilled, (std::vector<std::string>{"informe.pdf", "otro.pdf"}));
    for (const auto& [search, names] : cases) EXPECT_EQ(shown(search), names) << search << " (refilled)";
}

}  // namespace
}  // namespace store_test
