// config.json: loading it (with the corrections of older files) and saving it.
//
// The file is pretty JSON in the product folder. Credentials are stored protected (DataProtector, key file in the
// product folder) and the advanced-settings PIN as a salted hash; the loader also accepts the clear values of
// older files. A credential that cannot be turned back (damaged, protected under another key, or the key file
// unusable on this start) is logged (without any value) and kept in its protected form, in memory and at the next
// saves, until the user replaces it; the rest of the document still loads.
//
// The user's settings are never lost: a config.json that cannot be read or parsed is moved aside to
// "config.json.bad-<UTC time>" (and logged) before the load reports its error, so the next save cannot overwrite
// it. Saves replace the file atomically (temporary file in the same folder, fsync, rename).
//
// Thread-safety: loads and saves of the whole process are serialised by one mutex, so two saves never mix and a
// load never sees a half-written file. They are synchronous; call them off the UI thread.
#pragma once

#include "config/app_config.h"
#include "core/error.h"

namespace lumora {
class Folders;
}

namespace lumora::config {

// Reads config.json, writing the default configuration first when no file exists. Then, in order: older models
// converted into the catalogue (while its conversion flag is false), the older permission switches turned into
// modes, and the development back-end address moved back to production (saved at once; a failed save is ignored).
// Errors: the path lookup's error (APPDATA missing), CheckFailed with the system's message when the file's presence
// cannot be checked (nothing is written then, and the caller must not go on with defaults that a later save would
// write over the file), ReadFailed with the system's message, ParseFailed with the
// reader's message ("missing field `folders` at line 1 column 2", …), or the save error of a new default file.
core::Result<AppConfig> load_app_config(const Folders& folders);

// Writes the whole record, creating the folder when needed. Credentials are protected and a clear PIN hashed on
// the way; the record itself is only read. Errors: the path lookup's, WriteFailed, KeyUnavailable, PinHashFailed.
core::Result<void> save_app_config(const Folders& folders, const AppConfig& config);

}  // namespace lumora::config
