// The temporary files being written right now, so that a process told to
// stop (Ctrl-C in a batch) can remove them instead of leaving megabytes of
// hidden files behind. The functions lock; call them from ordinary threads,
// never from a signal handler (base/interrupt_watch.h runs its reactions on
// a thread of its own for this reason).
#pragma once

#include <string>

namespace lumisign {

// Lists a temporary file and the descriptor it is written through. False
// when the process is stopping: the caller then removes the file and fails.
bool AddPendingFile(const std::string& path, int fd);

// Takes the file off the list, before its descriptor is closed and it is
// renamed into place or removed. False when the process is stopping: the
// file is then already removed and its descriptor writes nowhere.
bool TakePendingFile(const std::string& path);

// Removes every listed file and points its descriptor at a file that refuses
// writes, so that its writer fails at its next write instead of finishing a
// file nobody will see; new files are refused from now on.
void AbandonPendingFiles();

}  // namespace lumisign
