// The chat thread commands through the IPC core: creating, listing, reading, tracing status, renaming, deleting and
// exporting threads, and the chat box's slash commands.
#include <cstdlib>

#include "chat/commands/thread_commands.h"
#include "chat_fixture.h"
#include "core/json/reader.h"
#include "core/text/time_format.h"

namespace commands_test {
namespace {

class ChatThreadCommandsTest : public ChatCommandsFixture {};

TEST_F(ChatThreadCommandsTest, CreatedThreadComesFirstWithItsDefaults) {
    add_thread(1, "viejo", 10, 10);
    const core::Json id = value("create_chat_thread", {{"title", ""}});
    ASSERT_TRUE(id.is_number_integer());
    core::Json threads = value("get_chat_threads");
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0].dump(), fmt::format(R"({{"id":{},"title":"","created_at":1700000000,"updated_at":1700000000,)"
                                             R"("source":"user","scheduled_task_id":null}})",
                                             id.get<std::int64_t>()));
    EXPECT_EQ(error("create_chat_thread", {{"title", 5}}).rfind("invalid args `title` for command `create_chat_thread`", 0),
              0u);
}

TEST_F(ChatThreadCommandsTest, MessagesAreReturnedInOrderWithMetadataAsText) {
    add_thread(1, "t", 1, 1);
    add_message(1, "user", "hola", 5);
    run(R"(INSERT INTO chat_messages (thread_id, role, content, created_at, metadata) VALUES (1, 'assistant', 'ok', 5, '{"b":1}'))");
    core::Json rows = value("get_thread_messages", {{"threadId", 1}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["metadata"], nullptr);
    EXPECT_EQ(rows[1]["metadata"], R"({"b":1})");
    EXPECT_EQ(rows[1].begin().key(), "id");
    EXPECT_EQ(value("get_thread_messages", {{"threadId", -4}}), core::Json::array());
    for (const core::Json& bad : {core::Json("1"), core::Json(1.5)})
        EXPECT_EQ(error("get_thread_messages", {{"threadId", bad}}).rfind("invalid args `threadId`", 0), 0u);
}

// The window the page holds of a long thread: the newest messages, then pages before the oldest one held, in the
// thread's order (messages of one second by id), with how many are stored before them.
TEST_F(ChatThreadCommandsTest, AWindowOfMessagesEndsAtTheNewestOrBeforeAGivenOne) {
    add_thread(1, "larga", 1, 1);
    add_thread(2, "otra", 1, 1);
    // ids 1..10; seconds 100,100,101,101,...
    for (int i = 0; i < 10; ++i) add_message(1, i % 2 ? "assistant" : "user", fmt::format("m{}", i + 1), 100 + i / 2);
    add_message(2, "user", "ajena", 5);  // id 11
    struct Case {
        core::Json args;
        std::vector<std::string> contents;
        std::int64_t earlier;
    };
    const Case cases[] = {
        {{{"threadId", 1}, {"limit", 4}}, {"m7", "m8", "m9", "m10"}, 6},
        {{{"threadId", 1}, {"limit", 4}, {"beforeId", 7}}, {"m3", "m4", "m5", "m6"}, 2},
        {{{"threadId", 1}, {"limit", 4}, {"beforeId", 3}}, {"m1", "m2"}, 0},
        {{{"threadId", 1}, {"limit", 4}, {"beforeId", 1}}, {}, 0},
        {{{"threadId", 1}, {"limit", 50}}, {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10"}, 0},
        // No message asked for: the count is still of the messages stored before the window's end.
        {{{"threadId", 1}, {"limit", 0}}, {}, 10},
        {{{"threadId", 1}, {"limit", 0}, {"beforeId", 7}}, {}, 6},
        {{{"threadId", 9}, {"limit", 4}}, {}, 0},
    };
    for (const auto& c : cases) {
        const core::Json window = value("get_thread_messages", c.args);
        std::vector<std::string> contents;
        for (const auto& row : window["messages"]) contents.push_back(row["content"].get<std::string>());
        EXPECT_EQ(contents, c.contents) << c.args.dump();
        EXPECT_EQ(window["earlier"], c.earlier) << c.args.dump();
    }
    // A message of another thread is no place in this one.
    EXPECT_EQ(error("get_thread_messages", {{"threadId", 1}, {"limit", 4}, {"beforeId", 11}}),
              "Message 11 not found in thread 1");
    EXPECT_EQ(error("get_thread_messages", {{"threadId", 1}, {"limit", -1}}),
              "El límite de mensajes no puede ser negativo (se pidió -1).");
    // Without a limit the whole thread, as before.
    EXPECT_EQ(value("get_thread_messages", {{"threadId", 1}}).size(), 10u);
}

TEST_F(ChatThreadCommandsTest, TraceStatusIsTrueOnlyForTheBooleanTrue) {
    add_thread(1, "t", 1, 1);
    const std::pair<const char*, bool> cases[] = {
        {R"('{"tracing_enabled":true}')", true}, {R"('{"tracing_enabled":"yes"}')", false},
        {"''", false},                           {"'[true]'", false},
        {"NULL", false},
    };
    for (const auto& [stored, expected] : cases) {
        run(fmt::format("UPDATE chat_threads SET rag_context = {} WHERE id = 1", stored));
        EXPECT_EQ(value("get_thread_trace_status", {{"threadId", 1}}), expected) << stored;
    }
    EXPECT_EQ(value("get_thread_trace_status", {{"threadId", 99}}), false);
}

TEST_F(ChatThreadCommandsTest, RenameMovesTheThreadUpAndDeleteRemovesItsMessages) {
    add_thread(1, "uno", 1, 1);
    add_thread(2, "dos", 1, 2);
    add_message(1, "user", "hola", 1);
    EXPECT_TRUE(value("rename_chat_thread", {{"threadId", 1}, {"newTitle", "  nuevo "}}).is_null());
    core::Json threads = value("get_chat_threads");
    EXPECT_EQ(threads[0]["title"], "  nuevo ");
    EXPECT_EQ(threads[0]["updated_at"], 1700000000);
    EXPECT_TRUE(value("rename_chat_thread", {{"threadId", 77}, {"newTitle", "x"}}).is_null());

    EXPECT_TRUE(value("delete_chat_thread", {{"threadId", 1}}).is_null());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM chat_messages"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM chat_threads"), 1);
    EXPECT_TRUE(value("delete_chat_thread", {{"threadId", 1}}).is_null());
}

TEST_F(ChatThreadCommandsTest, ExportWritesTheMarkdownDocument) {
    add_thread(3, "Plan", 0, 5);
    add_message(3, "user", "hola", 1);
    add_message(3, "User", "", 2);
    add_message(3, "tool", "dato", 3);
    const std::string document = value("export_chat_thread", {{"threadId", 3}}).get<std::string>();
    // The creation date is local time; TZ is fixed per test process.
    const std::string created = core::format_local(std::chrono::system_clock::time_point{}, "%d/%m/%Y %H:%M");
    EXPECT_EQ(document, "# Plan\n\n**Creado:** " + created +
                            "\n\n---\n\n## 👤 Usuario\n\nhola\n\n---\n\n## 🤖 Asistente\n\n\n\n---\n\n"
                            "## 🤖 Asistente\n\ndato\n\n---\n\n");
    EXPECT_EQ(error("export_chat_thread", {{"threadId", 9}}), "Thread 9 not found");

    // A date past what the clock's nanosecond count holds (year 2286) is still the thread's own date.
    lumora::store::ChatThread late;
    late.title = "Tarde";
    late.created_at = 10'000'000'000;
    EXPECT_NE(lumora::chat::export_markdown(late, {}).find("/11/2286 "), std::string::npos)
        << lumora::chat::export_markdown(late, {});
    // One that no calendar holds shows the time of the export.
    late.created_at = INT64_MAX;
    EXPECT_NE(lumora::chat::export_markdown(late, {}, std::chrono::system_clock::time_point{}).find(created),
              std::string::npos);
}

// A failed answer ends with the sentence the window shows under it, a stopped one with its "Detenido"; an answer
// that completed has none.
TEST_F(ChatThreadCommandsTest, ExportEndsAFailedAnswerWithItsSentence) {
    struct Case {
        const char* content;
        const char* metadata;
        const char* section;  // what follows "## 🤖 Asistente\n\n"
    };
    const Case cases[] = {
        // Nothing streamed, the Spanish sentence the user was told.
        {"", R"({"error":"El servicio está temporalmente saturado. Espera unos segundos e intenta de nuevo.","parts":[],"status":"error"})",
         "> ⚠️ El servicio está temporalmente saturado. Espera unos segundos e intenta de nuevo.\n"},
        // An answer that streamed some text before it failed: the text, then the mark.
        {"Primera parte", R"({"error":"Se agotó el tiempo de espera.","parts":[],"status":"error"})",
         "Primera parte\n\n> ⚠️ Se agotó el tiempo de espera.\n"},
        // A raw service text is shown by the window as its general sentence.
        {"", R"({"error":"HTTP 500 Internal Server Error","parts":[],"status":"error"})",
         "> ⚠️ No se pudo completar la respuesta.\n"},
        {"", R"({"parts":[],"status":"error"})", "> ⚠️ No se pudo completar la respuesta.\n"},
        // A sentence of two lines stays one quote.
        {"", R"({"error":"La conexión falló.\nRevisa la red.","parts":[],"status":"error"})",
         "> ⚠️ La conexión falló.\n> Revisa la red.\n"},
        // The window's sentence for a model failure leaves the service's words to the toast.
        {"", R"({"error":"Error al procesar la respuesta del modelo: bad request","parts":[],"status":"error"})",
         "> ⚠️ Error al procesar la respuesta del modelo.\n"},
        // The program's own Spanish hint after it stays.
        {"", R"({"error":"Error al procesar la respuesta del modelo: Inicia sesión para usar modelos de IA. Los modelos se cargan después de la autenticación.","parts":[],"status":"error"})",
         "> ⚠️ Error al procesar la respuesta del modelo. Inicia sesión para usar modelos de IA. Los modelos se cargan después de la autenticación.\n"},
        // A Spanish sentence without accents is still the sentence; an English one is the general sentence.
        {"", R"({"error":"Los modelos se han cargado. Intenta de nuevo.","parts":[],"status":"error"})",
         "> ⚠️ Los modelos se han cargado. Intenta de nuevo.\n"},
        {"", R"({"error":"orvane builder failed: no tools","parts":[],"status":"error"})",
         "> ⚠️ No se pudo completar la respuesta.\n"},
        // A stopped answer: what had streamed, then the window's word for the stop.
        {"Media respuesta", R"({"parts":[],"status":"cancelled"})", "Media respuesta\n\n> ⏹️ Detenido\n"},
        {"Respuesta completa", R"({"parts":[],"status":"complete"})", "Respuesta completa"},
        {"Respuesta", "no es json", "Respuesta"},
    };
    for (const auto& c : cases) {
        lumora::store::ChatThread thread;
        thread.title = "t";
        lumora::store::ChatMessageRow answer;
        answer.role = "assistant";
        answer.content = c.content;
        answer.metadata = c.metadata;
        const std::string document = lumora::chat::export_markdown(thread, {answer});
        const std::string expected = std::string("## 🤖 Asistente\n\n") + c.section + "\n\n---\n\n";
        ASSERT_GE(document.size(), expected.size()) << c.metadata;
        EXPECT_EQ(document.substr(document.size() - expected.size()), expected) << c.metadata;
    }
}

// After a kill during an answer the thread ends on the question, which still carries its turn's running mark;
// the next start marks that answer as not completed, once, and leaves alone threads whose last turn ended, a
// question a stop left unanswered, and a mark whose answer was stored.
TEST_F(ChatThreadCommandsTest, AnswersCutOffByTheProgramsEndAreMarkedOnce) {
    const auto add_running_question = [&](std::int64_t thread, std::string_view content, std::int64_t at,
                                          std::string_view metadata) {
        run(fmt::format("INSERT INTO chat_messages (thread_id, role, content, created_at, metadata) "
                        "VALUES ({}, 'user', '{}', {}, '{}')",
                        thread, content, at, metadata));
    };
    add_thread(1, "cortada", 1, 1);
    add_message(1, "user", "primera", 10);
    add_message(1, "assistant", "ok", 11);
    add_running_question(1, "segunda", 12, R"({"attachments":[{"name":"a.pdf"}],"turn_running":true})");
    add_thread(2, "completa", 1, 1);
    add_message(2, "user", "hola", 20);
    add_message(2, "assistant", "adiós", 20);
    add_thread(3, "fallida", 1, 1);
    add_message(3, "user", "hola", 30);
    run(R"(INSERT INTO chat_messages (thread_id, role, content, created_at, metadata)
           VALUES (3, 'assistant', '', 30, '{"parts":[],"status":"error"}'))");
    add_thread(4, "vacía", 1, 1);
    // Two questions of the same second: the later one by id is the last.
    add_thread(5, "mismo segundo", 1, 1);
    add_message(5, "assistant", "antes", 40);
    add_running_question(5, "pregunta", 40, R"({"turn_running":true})");
    // Stopped before any text: no answer and no running mark.
    add_thread(6, "detenida", 1, 1);
    add_message(6, "user", "para", 50);
    // Answered, the mark not yet taken off when the program ended.
    add_thread(7, "respondida", 1, 1);
    add_running_question(7, "hola", 60, R"({"turn_running":true})");
    add_message(7, "assistant", "hola", 60);
    // Metadata that is not JSON is no mark.
    add_thread(8, "rara", 1, 1);
    add_running_question(8, "hola", 70, R"(no "turn_running" json)");

    auto marked = lumora::chat::mark_interrupted_turns(*db);
    ASSERT_TRUE(marked) << marked.error().message();
    EXPECT_EQ(*marked, 2);
    auto again = lumora::chat::mark_interrupted_turns(*db);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM chat_messages WHERE thread_id IN (2, 3, 4, 6, 7, 8)"), 8);
    // Every running mark is gone; the question's other metadata stays.
    EXPECT_EQ(scalar(R"(SELECT COUNT(*) FROM chat_messages WHERE metadata LIKE '%turn_running":true%')"), 0);
    EXPECT_EQ(value("get_thread_messages", {{"threadId", 1}})[2]["metadata"], R"({"attachments":[{"name":"a.pdf"}]})");
    EXPECT_EQ(value("get_thread_messages", {{"threadId", 7}})[0]["metadata"], nullptr);

    for (const std::int64_t thread : {1, 5}) {
        const core::Json rows = value("get_thread_messages", {{"threadId", thread}});
        const core::Json& last = rows.back();
        EXPECT_EQ(last["role"], "assistant");
        EXPECT_EQ(last["content"], "");
        auto metadata = core::json::parse_value(last["metadata"].get<std::string>());
        ASSERT_TRUE(metadata);
        EXPECT_EQ((*metadata)["status"], "error");
        EXPECT_EQ((*metadata)["error"], std::string(lumora::chat::kInterruptedTurnText));
        EXPECT_EQ(rows[rows.size() - 2]["role"], "user");
    }
    const std::string document = value("export_chat_thread", {{"threadId", 1}}).get<std::string>();
    EXPECT_NE(document.find("segunda\n\n---\n\n## 🤖 Asistente\n\n> ⚠️ " + std::string(lumora::chat::kInterruptedTurnText)),
              std::string::npos)
        << document;
}

TEST_F(ChatThreadCommandsTest, ThreadsBeyondTheListedFiftyCanBeExported) {
    for (int i = 1; i <= 51; ++i) add_thread(i, fmt::format("h{}", i), 0, 100 + i);
    EXPECT_EQ(value("get_chat_threads").size(), 50u);
    EXPECT_EQ(value("export_chat_thread", {{"threadId", 1}}).get<std::string>().rfind("# h1\n\n", 0), 0u);
}

TEST_F(ChatThreadCommandsTest, SlashCommandsRunAndToggleTheTracingEntry) {
    add_thread(4, "t", 1, 1);
    add_message(4, "user", "hola", 1);
    auto trace_entry = [&](const core::Json& args) {
        for (const auto& entry : value("get_available_user_commands", args))
            if (entry["command"].get<std::string>().rfind("/trace", 0) == 0) return entry["command"].get<std::string>();
        return std::string();
    };
    EXPECT_EQ(value("get_available_user_commands").size(), 7u);
    EXPECT_EQ(trace_entry({{"threadId", nullptr}}), "/trace on");

    core::Json on = value("execute_user_command", {{"threadId", 4}, {"commandText", "  /TRACE On extra"}});
    EXPECT_EQ(on["command"], "/trace on");
    EXPECT_EQ(trace_entry({{"threadId", 4}}), "/trace off");
    EXPECT_EQ(value("get_thread_trace_status", {{"threadId", 4}}), true);

    core::Json cleared = value("execute_user_command", {{"threadId", 4}, {"commandText", "/clear"}});
    EXPECT_EQ(cleared["data"]["deleted_messages"], 1);
    EXPECT_EQ(trace_entry({{"threadId", 4}}), "/trace on");

    // The answer reaches the page with its keys in byte order, the keys of "data" too.
    add_message(4, "user", "otra", 2);
    IpcReply context = call("execute_user_command", {{"threadId", 4}, {"commandText", "/context"}});
    ASSERT_TRUE(context.ok) << context.error;
    EXPECT_EQ(context.value.rfind(R"({"command":"/context","data":{"message_count":1},"message":)", 0), 0u)
        << context.value;
    EXPECT_NE(context.value.find(R"(,"success":true})"), std::string::npos) << context.value;
    IpcReply off = call("execute_user_command", {{"threadId", 4}, {"commandText", "/trace off"}});
    EXPECT_EQ(off.value.rfind(R"({"command":"/trace off","data":{"thread_id":4,"tracing_enabled":false},)", 0), 0u)
        << off.value;

    EXPECT_EQ(value("execute_user_command", {{"threadId", 4}, {"commandText", "/compact"}})["success"], false);
    EXPECT_EQ(error("execute_user_command", {{"threadId", 4}, {"commandText", " /contexto "}}),
              "Comando no reconocido:  /contexto ");
    EXPECT_EQ(error("execute_user_command", {{"threadId", 99}, {"commandText", "/export"}}),
              "Error al ejecutar comando: no rows returned by a query that expected to return at least one row");
    EXPECT_EQ(error("execute_user_command", {{"threadId", nullptr}, {"commandText", "/help"}})
                  .rfind("invalid args `threadId`", 0),
              0u);
}

}  // namespace
}  // namespace commands_test
