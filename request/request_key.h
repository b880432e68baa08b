// The key of a keyed request, read from its key file. A failure is recorded
// with the file's name and the reason, never with anything read from the file.
#pragma once

#include <string>

#include "base/fault.h"
#include "engine/keyed/key_file.h"

namespace lumisign {

// False when the file holds no usable key; *shared tells whether group or
// others may read it.
bool LoadRequestKey(const std::string& path, keyed::SecretKey* key, bool* shared, Fault* fault);

}  // namespace lumisign
