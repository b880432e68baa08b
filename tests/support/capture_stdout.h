// Captures what the code under test writes to a C stream (stdout by default).
#pragma once

#include <cstdio>
#include <string>

namespace lumisign::test {

class CaptureStream {
  public:
    explicit CaptureStream(FILE* stream = stdout);
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Stops capturing (once) and returns every byte written meanwhile.
    std::string Finish();

  private:
    FILE* stream_;
    int saved_fd_ = -1;
    FILE* sink_ = nullptr;
    std::string text_;
    bool finished_ = false;
};

}  // namespace lumisign::test
