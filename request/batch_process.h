// Settings for a process whose own workers run many requests, at once or one
// after another (a batch). Call once, before the workers start. They change
// the whole process, so a library never calls this for its callers.
#pragma once

namespace lumisign {

// OpenCV runs its functions on the calling thread only, and freed memory
// stays with the process for the next image instead of going back to the
// kernel.
void PrepareBatchProcess();

}  // namespace lumisign
