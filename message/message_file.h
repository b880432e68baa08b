// Reading and writing the raw bytes of a message file, shared by the dialog's
// loaders and the exported readwmfile / writewmfile.
#pragma once

#include <string>

#include "base/fault.h"

namespace lumisign {

enum class MessageFileStatus { kOk, kCannotOpen, kTooLarge };

// Reads up to kMaxMessageFileBytes in chunks of 256 (text mode); a folder is a
// file that cannot be opened. On failure
// bytes is left as it was; a file over the limit is refused as a whole.
// With fault, a failure's detail (the file, the system's reason) goes there.
MessageFileStatus ReadMessageFile(const char* path, std::string* bytes, Fault* fault = nullptr);

// Builds length / 8 bytes from the bits and writes them to a temporary file
// beside the target, which replaces the target once it is on disk (a device or
// a pipe is written in place). kCannotOpen when the file cannot be created or
// written in full; the old file is then left exactly as it was.
MessageFileStatus WriteMessageFile(const char* path, const char* bits, int length,
                                   Fault* fault = nullptr);

}  // namespace lumisign
