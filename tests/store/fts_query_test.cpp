// Turning free text into an FTS5 "any word" query: word boundaries, dropped characters, short and stop words, and
// the guarantee that whatever the user types, the result is a valid FTS5 expression.
#include <gtest/gtest.h>

#include "store/fts_query.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using lumora::store::build_fts_or_query;

TEST(BuildFtsOrQuery, KeepsMeaningfulWordsAsTyped) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"¿Qué dice el informe de ventas 2024?", "informe OR ventas OR 2024"},
        {"e-mail del día", "mail OR día"},
        {"a€b test", "test"},  // € joins a and b into "ab", which is too short
        {"the and or", ""},
        {"", ""},
        {"Informe INFORME", "Informe OR INFORME"},
        {"«presupuesto»—anual…", "presupuesto OR anual"},
        {"plan_2024 v2.1", "plan_2024"},
        {"reunión 📅 calendario", "reunión OR calendario"},
        {"cafe\xCC\x81 menú", "cafe OR menú"},  // a combining accent is not a letter: dropped, the word kept
        {"ÉL Qué CÓMO", ""},                    // stop words compare in lower case
        {"día", "día"},                         // four bytes: long enough
        {"año\u3000escolar", "año OR escolar"},  // ideographic space separates
        {"informe\xFF\xFE" "ventas", "informeventas"},  // invalid bytes are dropped without separating
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_fts_or_query(c.input), c.expected) << c.input;
    }
}

TEST(BuildFtsOrQuery, TypedOperatorsLoseTheirMeaning) {
    EXPECT_EQ(build_fts_or_query("\"informe final\" AND NOT (ventas*) OR title:presupuesto NEAR(x y)"),
              "informe OR final OR ventas OR title OR presupuesto OR NEAR");
}

// Every result, whatever the input, is accepted by FTS5.
TEST_F(StoreTest, EveryQueryBuiltIsAValidFtsExpression) {
    auto pool = open_schema();
    ASSERT_TRUE(pool);
    const std::string_view inputs[] = {
        "\"unbalanced", "NOT", "AND OR NOT", "col:umn", "x*", "(((", "^start", "a + b - c", "'; DROP TABLE files; --",
        "NEAR(a b, 3)", "{title}: hola", "término ' con \" comillas", "100% _x_ ?", "\\ / | &",
    };
    auto c = pool->acquire().value();
    for (auto input : inputs) {
        const std::string query = build_fts_or_query(input);
        if (query.empty()) {
            continue;
        }
        auto result = c->fetch_int("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH ?", {query});
        EXPECT_TRUE(result.has_value()) << input << " -> " << query << ": "
                                        << (result ? "" : result.error().message());
    }
}

}  // namespace
}  // namespace store_test
