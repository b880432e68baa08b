#include "request/batch_process.h"

#include <opencv2/core/utility.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumisign {

void PrepareBatchProcess() {
    // The batch's workers are its parallelism. OpenCV's own pool on top of
    // them wants the same cores, and its threads spin between the short
    // conversions of each band: with one worker they kept a second core busy
    // for less than a tenth more speed.
    cv::setNumThreads(1);
#if defined(__GLIBC__)
    // Every image takes and frees the same few megabytes of bands. glibc
    // gives such blocks back to the kernel when they are freed, and taking
    // them again costs a page fault per 4 KB page, which on a small image
    // costs more than the work itself. Blocks up to 32 MB now come from the
    // heap, and up to 64 MB of free heap is kept.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace lumisign
