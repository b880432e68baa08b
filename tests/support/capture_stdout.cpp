/*
 * Points a stream's descriptor at an unnamed temporary file, then restores it and reads the file
 * back; the destructor restores it too if nobody called Finish.
 */
#include "support/capture_stdout.h"

#include <unistd.h>

#include <stdexcept>

namespace lumisign::test {

CaptureStream::CaptureStream(FILE* stream) : stream_(stream) {
    fflush(stream_);
    sink_ = tmpfile();
    saved_fd_ = dup(fileno(stream_));
    if (sink_ == nullptr || saved_fd_ < 0 || dup2(fileno(sink_), fileno(stream_)) < 0) {
        throw std::runtime_error("cannot capture the stream");
    }
}

CaptureStream::~CaptureStream() {
    Finish();
}

std::string CaptureStream::Finish() {
    if (finished_) {
        return text_;
    }
    finished_ = true;
    // Flushed before the descriptor is restored, or buffered text would go to the original target
    // instead of the sink.
    fflush(stream_);
    dup2(saved_fd_, fileno(stream_));
    close(saved_fd_);
    rewind(sink_);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, sink_)) > 0) {
        text_.append(buffer, n);
    }
    fclose(sink_);
    return text_;
}

}  // namespace lumisign::test
