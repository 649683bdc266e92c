// Whole-file reads and writes for the packager. Every failure is a PackFailure that names the
// file and the reason, so that the user gets one clear line instead of a half-written result.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/foundation.h"

// The bytes of a regular file.
Bytes readInputFile(const std::string& path);
// Replaces `path` atomically (a reader sees the old file or the new one, never a mixture), so
// that rebuilding a bundle whose player is running cannot fail half way. `mode` is applied
// exactly, whatever the umask; 0 leaves the file as the umask makes it.
void writeOutputFile(const std::string& path, const Bytes& bytes, mode_t mode = 0);
void createFolder(const std::string& path);
