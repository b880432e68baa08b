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

// Whether a request names a key (a key file, or key bytes): the keyed scheme.
bool NamesKey(const std::string& keyFile, const keyed::SecretKey* keyBytes);

// The options only the keyed scheme has, asked without a key: the recovery
// payload at embedding, restoring at checking. Every front end refuses
// them by these, each in its own words.
bool RecoveryLacksKey(bool recover, bool namesKey);
bool RestoreLacksKey(bool restore, bool namesKey);

// The key a request uses, the one rule for every front end: its key file
// when one is named, even with key bytes beside it (the file is what a user
// chose by name); else the bytes; else none (*key null: the default scheme).
// A key file's key is read into storage. False, with the fault, when the
// named file holds no usable key.
bool ResolveRequestKey(const std::string& keyFile, const keyed::SecretKey* keyBytes,
                       keyed::SecretKey* storage, const keyed::SecretKey** key, bool* shared,
                       Fault* fault);

}  // namespace lumisign
