// A small tmpfs mounted for one test, to make a full disk or a read-only
// folder that even root cannot write to. Needs mount privileges; without them
// available() is false and reason() says why, so the test can skip.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace lumisign::test {

class ScratchMount {
  public:
    explicit ScratchMount(std::size_t bytes);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool available() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes filler files until the file system refuses another byte.
    void Fill();
    // Remounts read-only; false (with reason()) when that fails.
    bool MakeReadOnly();

  private:
    TempDir parent_;
    std::string path_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace lumisign::test
