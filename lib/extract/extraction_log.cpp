#include "extract/extraction_log.h"

#include "log/logger.h"

namespace lumora::extract {

namespace {
thread_local std::vector<LogLine>* captured = nullptr;
}

void capture_extraction_log(std::vector<LogLine>* lines) { captured = lines; }

void elog::write(std::string_view level, std::string_view module, std::string_view message) {
    if (captured) {
        captured->push_back({std::string(level), std::string(module), std::string(message)});
        return;
    }
    log::write(level, module, message);
}

}  // namespace lumora::extract
