// One list for the process: the writers of a batch run on many threads.
#include "base/pending_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace lumisign {

namespace {

struct PendingList {
    std::mutex lock;
    std::map<std::string, int> files;  // path -> descriptor
    bool stopping = false;
};

PendingList& List() {
    static PendingList* const list = new PendingList;  // never destroyed: threads may outlive main
    return *list;
}

}  // namespace

bool AddPendingFile(const std::string& path, int fd) {
    PendingList& list = List();
    const std::lock_guard<std::mutex> guard(list.lock);
    if (list.stopping) {
        return false;
    }
    list.files[path] = fd;
    return true;
}

bool TakePendingFile(const std::string& path) {
    PendingList& list = List();
    const std::lock_guard<std::mutex> guard(list.lock);
    // A file added before the stop was removed by it, so it counts as taken
    // only while the process is not stopping.
    return list.files.erase(path) == 1 && !list.stopping;
}

void AbandonPendingFiles() {
    PendingList& list = List();
    const std::lock_guard<std::mutex> guard(list.lock);
    list.stopping = true;
    // Read-only, so every write through a descriptor pointed at it fails
    // (EBADF). The writers still own their descriptors and close them; the
    // list keeps them open until they are taken, so none is reused meanwhile.
    const int refusing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (auto& [path, fd] : list.files) {
        unlink(path.c_str());
        if (refusing >= 0) {
            dup3(refusing, fd, O_CLOEXEC);
        }
    }
    if (refusing >= 0) {
        close(refusing);
    }
}

}  // namespace lumisign
