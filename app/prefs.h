// The preferences file and the log names as the station uses them: the
// file's grammar and the names it gives live in the catalogue
// (catalogue/prefs_file.h, catalogue/log_file_name.h); here is the station's way
// of replacing the file.
#pragma once

#include <string>

#include "log_file_name.h"
#include "prefs_file.h"

namespace shell {

using catalogue::DateStamp;
using catalogue::FormatPrefs;
using catalogue::Identity;
using catalogue::kDefaultInitials;
using catalogue::kDefaultSerialNumber;
using catalogue::kPrefsFile;
using catalogue::LogFileName;
using catalogue::NextSequence;
using catalogue::ParsePrefs;
using catalogue::Prefs;
using catalogue::PrefsCounter;
using catalogue::UsableIdentity;

// Rewrites `path` with `content` through a temporary file and rename(), so
// the file is either the old one or the new one, never half-written.
bool ReplaceFile(const std::string& path, const std::string& content);

}  // namespace shell
