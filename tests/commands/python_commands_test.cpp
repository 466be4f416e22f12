#include "commands_fixture.h"
#include "python/python_runtime.h"
#include "support/recording_event_sink.h"

namespace commands_test {
namespace {

class PythonCommands : public CommandsFixture {};

TEST_F(PythonCommands, RetryBuildsTheRuntimeOffTheWindowThreadAndReportsByEvent) {
    EXPECT_EQ(error("retry_python_init"),
              "state not managed for field `pythonRuntime` on command `retry_python_init`. You must call `.manage()` "
              "before using this command");

    auto slot = std::make_shared<lumora::python::PythonRuntimeSlot>();
    auto events = std::make_shared<testing_support::RecordingEventSink>();
    context.python_runtime = slot;
    context.events = events.get();
    EXPECT_EQ(value("retry_python_init"), core::Json(nullptr));
    ASSERT_NE(slot->current(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(slot->current()->python_exe()));
    auto completed = events->named("python-init-completed");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].payload, core::Json({{"success", true}}));
}

}  // namespace
}  // namespace commands_test
