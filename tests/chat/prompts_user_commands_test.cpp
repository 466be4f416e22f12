// Slash commands: recognising the typed text, the command table, and running each command against a real
// database file (context preview cuts, trace switch, export, the atomic clear).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/prompts/user_commands.h"
#include "store/chat_store.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace prompts {
namespace {

using namespace lumora::chat;
using Kind = UserCommand::Kind;

// Each case pairs typed text with the command it must parse to. An absent command means the text
// is not a slash command at all, or is one the parser refuses.
TEST(ParseUserCommand, RecognisesTheSevenCommandsAfterTheSlash) {
    struct Case {
        std::string text;
        std::optional<UserCommand> command;
    };
    // Letter case, outer whitespace and blanks after the slash do not matter, so "/ help" gives
    // Help. Extra words are dropped: "/trace on y más" still switches tracing on. The word after
    // /trace is mandatory and must be on or off, so a bare "/trace" gives nothing instead of a
    // default.
    const std::vector<Case> cases = {
        {"/HELP", UserCommand{Kind::Help}},
        {"  /Help \n", UserCommand{Kind::Help}},
        {"/ help", UserCommand{Kind::Help}},
        {"/Trace ON", UserCommand{Kind::Trace, true}},
        {"/trace off", UserCommand{Kind::Trace, false}},
        {"/trace on y más", UserCommand{Kind::Trace, true}},
        {"/mcp servidores", UserCommand{Kind::Mcp}},
        {"/context", UserCommand{Kind::Context}},
        {"/compact", UserCommand{Kind::Compact}},
        {"/export", UserCommand{Kind::Export}},
        {"/clear", UserCommand{Kind::Clear}},
        {"/trace", std::nullopt},
        {"/trace maybe", std::nullopt},
        {"help", std::nullopt},
        {"/ayuda", std::nullopt},
        {"/", std::nullopt},
        {"  / \t", std::nullopt},
        {"", std::nullopt},
    };
    // The typed text is printed on failure because all the cases share this one line.
    for (const auto& c : cases) EXPECT_EQ(parse_user_command(c.text), c.command) << c.text;
}

// The list holds one trace entry, the opposite of the current state: with tracing off it offers
// "/trace on", with tracing on "/trace off". The entry sits at index 2 in both lists, and other
// tests rely on that position.
TEST(AvailableUserCommands, OfferTheTraceSwitchThatChangesSomething) {
    auto texts = [](bool tracing) {
        std::vector<std::string> out;
        for (const auto& c : available_user_commands(tracing)) out.emplace_back(command_text(c));
        return out;
    };
    EXPECT_EQ(texts(false),
              (std::vector<std::string>{"/context", "/mcp", "/trace on", "/compact", "/export", "/clear", "/help"}));
    EXPECT_EQ(texts(true)[2], "/trace off");
    // Both directions of the switch share one description, so the flag changes the command text
    // but not its explanation.
    EXPECT_EQ(command_description(UserCommand{Kind::Trace, false}), command_description(UserCommand{Kind::Trace, true}));

    // Tracing counts as on just for a JSON object whose tracing_enabled is the boolean true. A
    // null column, the number 1, text that is not JSON and an array all read as off, without an
    // error.
    const std::vector<std::pair<std::optional<std::string>, bool>> contexts = {
        {std::nullopt, false},        {"{\"tracing_enabled\":true}", true}, {"{\"tracing_enabled\":false}", false},
        {"{\"tracing_enabled\":1}", false}, {"no es json", false},           {"[true]", false}};
    for (const auto& [text, on] : contexts) EXPECT_EQ(thread_tracing_enabled(text), on) << text.value_or("(null)");
}

// The comparison is on the dumped text because key order is part of the check. Sorted keys would
// give command, data, message, success; the expected order follows the declaration instead.
TEST(CommandResultJson, KeepsDeclaredOrderAndWritesAbsentDataAsNull) {
    CommandResult result{"/help", true, "m", std::nullopt};
    EXPECT_EQ(command_result_json(result).dump(), R"({"command":"/help","success":true,"message":"m","data":null})");
}

// Each test gets its own database file holding a single thread with id 1, so ids such as 7, 42 and
// 99 stand for threads that do not exist.
class UserCommandsTest : public ::testing::Test {
protected:
    // The schema has to exist before the thread row goes in. A fatal failure here makes GoogleTest
    // skip the test body, so no test runs on a null pool.
    void SetUp() override {
        auto pool = lumora::store::DbPool::open({.database_file = dir_ / "lumora.db"});
        ASSERT_TRUE(pool) << pool.error().message();
        pool_ = *pool;
        ASSERT_TRUE(lumora::store::initialize_schema(*pool_));
        sql("INSERT INTO chat_threads (id, title, created_at, updated_at) VALUES (1, 'Plan de clase', 1, 1)");
    }
    // ASSERT macros need a function returning void, and they leave this helper alone: the calling
    // test carries on after a failure.
    void sql(std::string_view statement) {
        auto connection = pool_->acquire().value();
        auto done = connection->execute(statement);
        ASSERT_TRUE(done) << done.error().message();
    }
    void add_message(std::string_view role, std::string_view content, std::int64_t at) {
        ASSERT_TRUE(lumora::store::insert_chat_message(*pool_, 1, role, content, at, std::nullopt));
    }
    // A null column comes back as an empty optional. The row for thread 1 must exist, since
    // value() is taken on the fetch without a check.
    std::optional<std::string> rag_context() {
        auto connection = pool_->acquire().value();
        auto row = connection->fetch_one("SELECT rag_context FROM chat_threads WHERE id = 1").value();
        return row.get<std::optional<std::string>>("rag_context").value();
    }
    // The clock is fixed at the epoch, which makes the export date predictable. EXPECT is used
    // since the function returns a value; a failed command yields a default result. Tests that
    // want a failure call execute_command directly.
    CommandResult run(UserCommand command, std::int64_t thread = 1) {
        auto result = execute_command(thread, *pool_, command, std::chrono::system_clock::time_point{});
        EXPECT_TRUE(result) << result.error().message();
        return result.value_or(CommandResult{});
    }

    // Declared before pool_, so it is destroyed after it: the fixture lets go of the pool before
    // the directory object ends.
    testing_support::TempDir dir_{"lumora-commands"};
    std::shared_ptr<lumora::store::DbPool> pool_;
};

// Thread 42 has no row, yet the command succeeds and reports zero messages, the same answer as for
// a thread without messages.
TEST_F(UserCommandsTest, ContextOfAnEmptyThread) {
    const auto result = run({Kind::Context}, 42);
    EXPECT_EQ(result.message,
              "## Contexto de la Conversacion\n### Historial de Mensajes\nNo hay mensajes en esta conversacion.\n");
    EXPECT_EQ(result.data->dump(), R"({"message_count":0})");
}

TEST_F(UserCommandsTest, ContextCutsLongMessagesAtACharacterBoundaryAndIndentsLines) {
    // The preview limit is 200 bytes. Exactly 200 pass unchanged, while 201 are cut to 200 and get
    // "...".
    const std::string exact(200, 'a');
    const std::string longer(201, 'b');
    // 199 + 2 = 201 bytes, one over the limit. A cut at 200 would leave half a character, so it
    // moves back to 199 and the ñ is dropped whole.
    const std::string split = std::string(199, 'c') + "ñ";  // the two-byte character crosses byte 200
    add_message("user", exact, 1);
    add_message("assistant", longer, 2);
    add_message("tool", split, 3);
    // CRLF counts as one line break and the final newline adds no third line, so the preview shows
    // two indented lines.
    add_message("user", "línea uno\r\nlínea dos\n", 4);
    // Empty content gives a heading with no indented line below it. Roles other than user, here
    // tool and system, carry the assistant label.
    add_message("system", "", 5);
    const auto result = run({Kind::Context});
    EXPECT_EQ(result.message, "## Contexto de la Conversacion\n### Historial de Mensajes\nTotal de mensajes: 5\n\n"
                              "\n**Mensaje 1** - 👤 Usuario\n  " + exact + "\n\n"
                              "\n**Mensaje 2** - 🤖 Asistente\n  " + std::string(200, 'b') + "...\n\n"
                              "\n**Mensaje 3** - 🤖 Asistente\n  " + std::string(199, 'c') + "...\n\n"
                              "\n**Mensaje 4** - 👤 Usuario\n  línea uno\n  línea dos\n\n"
                              "\n**Mensaje 5** - 🤖 Asistente\n\n\n");
    EXPECT_EQ((*result.data)["message_count"], 5);
}

// Clear has to do two things: delete the messages and set rag_context back to null, which is what
// turns tracing off.
TEST_F(UserCommandsTest, TraceOnThenClearLeavesTracingOffAndTheThreadInPlace) {
    add_message("user", "hola", 1);
    add_message("assistant", "buenas", 2);
    auto on = run({Kind::Trace, true});
    EXPECT_EQ(rag_context(), "{\"tracing_enabled\":true}");
    EXPECT_EQ(on.data->dump(), R"({"thread_id":1,"tracing_enabled":true})");
    EXPECT_TRUE(thread_tracing_enabled(rag_context()));

    auto cleared = run({Kind::Clear});
    EXPECT_EQ(cleared.message, "Conversación limpiada exitosamente. Se eliminaron 2 mensajes.");
    EXPECT_EQ(cleared.data->dump(), R"({"thread_id":1,"deleted_messages":2})");
    EXPECT_EQ(rag_context(), std::nullopt);
    EXPECT_TRUE(lumora::store::load_thread_messages(*pool_, 1)->empty());
    // Reads the state back from the database, so the offered switch reflects what clear stored.
    EXPECT_EQ(command_text(available_user_commands(thread_tracing_enabled(rag_context()))[2]), "/trace on");
    // Commands on a thread that does not exist change nothing and still answer.
    EXPECT_EQ(run({Kind::Clear}, 99).data->dump(), R"({"thread_id":99,"deleted_messages":0})");
    EXPECT_TRUE(run({Kind::Trace, false}, 99).success);
}

// The trigger makes the thread update fail inside the clear. RAISE(ABORT) undoes just the failing
// statement, so the message survives only if the deletion and the update share a transaction that
// is rolled back.
TEST_F(UserCommandsTest, ClearIsAllOrNothing) {
    add_message("user", "hola", 1);
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON chat_threads BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto result = execute_command(1, *pool_, {Kind::Clear});
    ASSERT_FALSE(result);
    EXPECT_EQ(lumora::store::load_thread_messages(*pool_, 1)->size(), 1u);  // rolled back with the failed update
}

TEST_F(UserCommandsTest, ExportWritesTheWholeThreadAndFailsForAMissingOne) {
    // 300 bytes is above the 200-byte preview limit of the context command; the export must carry
    // them uncut.
    add_message("user", std::string(300, 'x'), 1);
    add_message("assistant", "respuesta", 2);
    const auto result = run({Kind::Export});
    EXPECT_EQ(result.message, "# Plan de clase\n\nExportado el: 1970-01-01 00:00:00\n\n---\n\n## Usuario\n\n" +
                                  std::string(300, 'x') + "\n\n## Asistente\n\nrespuesta\n\n");
    EXPECT_EQ(result.data->dump(), R"({"thread_id":1,"title":"Plan de clase","message_count":2})");

    // Unlike context and clear, export does not answer for a thread that does not exist: the
    // query's error reaches the caller.
    auto missing = execute_command(7, *pool_, {Kind::Export});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no rows returned by a query that expected to return at least one row");
}

TEST_F(UserCommandsTest, FixedAnswersOfMcpCompactAndHelp) {
    const auto compact = run({Kind::Compact});
    // The command itself runs without an error, which run() checks; the refusal is carried by
    // success being false, with no data.
    EXPECT_FALSE(compact.success);
    EXPECT_FALSE(compact.data);
    EXPECT_TRUE(compact.message.starts_with("El comando /compact aún no está implementado."));
    EXPECT_TRUE(run({Kind::Mcp}).message.starts_with("## Servidores MCP\n\nUsa el chat principal"));

    const auto help = run({Kind::Help});
    EXPECT_EQ(help.command, "/help");
    EXPECT_TRUE(help.message.starts_with("## Comandos Disponibles\n\nEscribe estos comandos en el campo de entrada para "
                                         "ejecutar acciones especiales:\n\n- **/context**: Muestra el contexto RAG"));
    // Help on this untraced thread shows the switch once, as "/trace on", and must not list the
    // other direction.
    EXPECT_NE(help.message.find("- **/trace on**: Activa/desactiva"), std::string::npos);
    EXPECT_EQ(help.message.find("/trace off"), std::string::npos);
    EXPECT_TRUE(help.message.ends_with("- **/help**: Muestra todos los comandos disponibles\n\n**Nota**: Los comandos no "
                                       "se guardan en el historial de la base de datos, solo aparecen en la interfaz."));
}

}  // namespace
}  // namespace prompts
