#include "request/request_key.h"

#include <sys/stat.h>

namespace lumisign {

bool LoadRequestKey(const std::string& path, keyed::SecretKey* key, bool* shared, Fault* fault) {
    // A folder opens for reading and then fails to read: say what it is.
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        fault->Record("cannot use the key file '%s': it is a folder", path.c_str());
        return false;
    }
    const keyed::KeyFileResult read = keyed::ReadKeyFile(path, key);
    if (read.status != keyed::KeyFileStatus::kOk) {
        fault->Record("cannot use the key file '%s': %s", path.c_str(), read.detail.c_str());
        return false;
    }
    *shared = read.readable_by_others;
    return true;
}

bool NamesKey(const std::string& keyFile, const keyed::SecretKey* keyBytes) {
    return !keyFile.empty() || keyBytes != nullptr;
}

bool RecoveryLacksKey(bool recover, bool namesKey) {
    return recover && !namesKey;
}

bool RestoreLacksKey(bool restore, bool namesKey) {
    return restore && !namesKey;
}

bool ResolveRequestKey(const std::string& keyFile, const keyed::SecretKey* keyBytes,
                       keyed::SecretKey* storage, const keyed::SecretKey** key, bool* shared,
                       Fault* fault) {
    *key = nullptr;
    if (!keyFile.empty()) {
        if (!LoadRequestKey(keyFile, storage, shared, fault)) {
            return false;
        }
        *key = storage;
        return true;
    }
    *key = keyBytes;
    return true;
}

}  // namespace lumisign
