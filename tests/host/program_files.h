// The files a host test writes before it starts the test host: the database, and a configuration whose active model
// is a keyless local server at a loopback peer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "log/folders.h"
#include "store/db_pool.h"

namespace host_tests {

std::shared_ptr<lumora::store::DbPool> open_database(const std::filesystem::path& file);

// Saves the default configuration with one custom "ollama" model at `model_url` chosen; fails the test otherwise.
void save_local_model_config(const lumora::Folders& folders, const std::string& model_url);

}  // namespace host_tests
