// One list for the process: the writers of a batch run on many threads.
#include "base/pending_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace lumisign {

namespace {

struct PendingList {
    std::mutex lock;
    // path -> its descriptor, or -1 once the writer has closed it
    std::map<std::string, int> files;
    bool stopping = false;
};

PendingList& List() {
    static PendingList* const list = new PendingList;  // never destroyed: threads may outlive main
    return *list;
}

std::atomic<const PendingFileCalls*> g_program{nullptr};

// The files this thread's hold keeps from their targets: temporary, target.
// The program's copy is the one consulted, since modules place through it.
thread_local std::vector<std::pair<std::string, std::string>>* g_held = nullptr;

int MakeHere(char* pattern) {
    PendingList& list = List();
    const std::lock_guard<std::mutex> guard(list.lock);
    if (list.stopping) {
        errno = EINTR;
        return -1;
    }
    const int fd = mkostemp(pattern, O_CLOEXEC);
    if (fd >= 0) {
        list.files[pattern] = fd;
    }
    return fd;
}

bool PlaceHere(const char* path, int fd, const char* target) {
    PendingList& list = List();
    const std::lock_guard<std::mutex> guard(list.lock);
    const auto listed = list.files.find(path);
    if (list.stopping) {
        close(fd);
        if (listed != list.files.end()) {
            list.files.erase(listed);
        }
        errno = EINTR;
        return false;
    }
    if (listed != list.files.end()) {
        listed->second = -1;
    }
    if (g_held != nullptr && listed != list.files.end()) {
        if (close(fd) != 0) {
            return false;
        }
        g_held->emplace_back(path, target);
        return true;
    }
    if (close(fd) != 0 || rename(path, target) != 0) {
        return false;
    }
    if (listed != list.files.end()) {
        list.files.erase(listed);
    }
    return true;
}

bool TakeHere(const char* path) {
    PendingList& list = List();
    const std::lock_guard<std::mutex> guard(list.lock);
    // A file listed before the stop was removed by it.
    return list.files.erase(path) == 1 && !list.stopping;
}

}  // namespace

int MakePendingFile(std::string* path) {
    const PendingFileCalls* program = g_program.load();
    return program != nullptr ? program->make(path->data()) : MakeHere(path->data());
}

bool PlacePendingFile(const std::string& path, int fd, const std::string& target) {
    const PendingFileCalls* program = g_program.load();
    return program != nullptr ? program->place(path.c_str(), fd, target.c_str())
                              : PlaceHere(path.c_str(), fd, target.c_str());
}

bool TakePendingFile(const std::string& path) {
    const PendingFileCalls* program = g_program.load();
    return program != nullptr ? program->take(path.c_str()) : TakeHere(path.c_str());
}

PlacementHold::PlacementHold() {
    g_held = new std::vector<std::pair<std::string, std::string>>;
}

PlacementHold::~PlacementHold() {
    PendingList& list = List();
    {
        const std::lock_guard<std::mutex> guard(list.lock);
        for (const auto& [path, target] : *g_held) {
            if (list.files.erase(path) == 1 && !list.stopping) {
                unlink(path.c_str());
            }
        }
    }
    delete g_held;
    g_held = nullptr;
}

bool PlacementHold::Release() {
    PendingList& list = List();
    const std::lock_guard<std::mutex> guard(list.lock);
    int error = 0;
    for (const auto& [path, target] : *g_held) {
        if (list.stopping) {
            error = EINTR;
            break;
        }
        if (rename(path.c_str(), target.c_str()) != 0) {
            error = errno;
            break;
        }
        list.files.erase(path);
    }
    if (error == 0) {
        g_held->clear();
        return true;
    }
    errno = error;
    return false;
}

void AbandonPendingFiles() {
    PendingList& list = List();
    const std::lock_guard<std::mutex> guard(list.lock);
    list.stopping = true;
    // Read-only, so every write through a descriptor pointed at it fails
    // (EBADF). The writers still own their descriptors: they close them only
    // after taking them off the list, or under this lock, so none is reused
    // meanwhile.
    const int refusing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (const auto& [path, fd] : list.files) {
        unlink(path.c_str());
        if (refusing >= 0 && fd >= 0) {
            dup3(refusing, fd, O_CLOEXEC);
        }
    }
    if (refusing >= 0) {
        close(refusing);
    }
}

const PendingFileCalls* PendingFilesHere() {
    static const PendingFileCalls calls = {MakeHere, PlaceHere, TakeHere};
    return &calls;
}

void UseProgramPendingFiles(const PendingFileCalls* program) {
    if (program != PendingFilesHere()) {
        g_program.store(program);
    }
}

}  // namespace lumisign
