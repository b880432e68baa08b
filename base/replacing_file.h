// A new file that replaces its target only once every byte is on disk: the
// bytes go to a temporary file in the target's folder, which is synced and
// renamed over the target by Commit. Until then, and on every failure, the
// target stays as it was and the temporary file is removed. Images and
// message files are written this way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/fault.h"

namespace lumisign {

// The name a file being written has until it replaces its target: hidden, in
// the target's folder, this prefix and six random characters.
inline constexpr char kTemporaryPrefix[] = ".lumisign-";

class ReplacingFile {
  public:
    ReplacingFile();
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False with the reason in fault when the target is not a regular file or
    // no temporary file can be made beside it. A target that exists keeps its
    // permission bits; a new one gets 0666 less the umask.
    bool Open(const std::string& path, Fault* fault);
    // The temporary file's descriptor while it is open.
    int fd() const;
    // Appends size bytes; false with the system's reason in fault.
    bool Write(const void* data, std::size_t size, Fault* fault);
    // Syncs, closes and renames into place. False with the reason in fault
    // (the target then stays as it was).
    bool Commit(Fault* fault);
    // Records "cannot write <path>: what" in fault.
    void Fail(const char* what, Fault* fault) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumisign
