// The temporary files being written right now, so that a process told to
// stop (Ctrl-C) can remove them instead of leaving megabytes of hidden files
// behind. A file is listed from the moment it is made until it is renamed
// into place or removed, each step under one lock, so that a stop never
// misses one. Call these from ordinary threads, never from a signal handler
// (base/interrupt_watch.h reacts on a thread of its own for this reason).
#pragma once

#include <string>

namespace lumisign {

// Makes a temporary file from *path (ending in XXXXXX, as for mkstemp, which
// fills them in) and lists it. Its descriptor, or -1 with errno set: EINTR
// when the process is stopping.
int MakePendingFile(std::string* path);

// Closes fd, renames the file to target and takes it off the list, in one
// step that a stop cannot split; fd is closed in every case. False with errno
// set: EINTR when a stop removed the file already; otherwise the file stays
// listed, for its writer to take and remove.
bool PlacePendingFile(const std::string& path, int fd, const std::string& target);

// Takes the file off the list, before its writer removes it and closes its
// descriptor. False when a stop removed it already.
bool TakePendingFile(const std::string& path);

// While a hold lives, the files its thread places are closed, whole, but not
// renamed: they stay listed (a stop removes them) until Release renames each
// over its target, or the hold ends and removes them. So the outputs of one
// command replace their old files together or not at all. Holds do not nest.
class PlacementHold {
  public:
    PlacementHold();
    ~PlacementHold();
    PlacementHold(const PlacementHold&) = delete;
    PlacementHold& operator=(const PlacementHold&) = delete;
    // Renames every held file into place; false with errno set (EINTR: a stop
    // removed them) when one cannot be, and the rest are removed.
    bool Release();
};

// Removes every listed file and points its descriptor at a file that refuses
// writes, so that its writer fails at its next write instead of finishing a
// file nobody will see; new files are refused from now on.
void AbandonPendingFiles();

// A module that a program loads keeps a copy of this list of its own; the
// program hands it these calls, so that the process has one list.
struct PendingFileCalls {
    int (*make)(char* pattern);
    bool (*place)(const char* path, int fd, const char* target);
    bool (*take)(const char* path);
};
// The calls of this copy's list, for the modules that the program loads.
const PendingFileCalls* PendingFilesHere();
// In a module: files go on the program's list instead of this copy's.
void UseProgramPendingFiles(const PendingFileCalls* program);

}  // namespace lumisign
