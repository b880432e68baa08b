// A temporary file beside the target, renamed over it once synced; listed in
// base/pending_files.h while it is written, so that a stopped batch can remove it.
#include "base/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/pending_files.h"
#include "base/unique_fd.h"

namespace lumisign {

namespace {

// A symbolic link keeps pointing where it did: the file behind it is replaced.
std::string ResolveTarget(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) {
            return resolved;
        }
    }
    return path;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t CurrentUmask() {
    // Read without changing it: umask() itself would race with other threads.
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return mask;
}

// An existing target keeps its permissions; a new file gets the usual ones.
mode_t ModeFor(const std::string& target) {
    struct stat info;
    if (stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return info.st_mode & 07777;
    }
    return 0666 & ~CurrentUmask();
}

const char* const kInterrupted = "the process was told to stop";

// The temporary file: removed on every path out unless it was renamed into
// place (or a stop removed it already).
class TempFile {
  public:
    // valid() false with errno set when the file cannot be made.
    explicit TempFile(std::string pattern)
        : name_(std::move(pattern)), fd_(MakePendingFile(&name_)), removable_(fd_.valid()) {}
    ~TempFile() {
        // Unlinking while the descriptor is still open is fine; it closes right after.
        if (removable_ && TakePendingFile(name_)) {
            unlink(name_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool valid() const { return fd_.valid(); }
    UniqueFd& fd() { return fd_; }
    // Closes and renames over target; false with errno set (EINTR: stopped).
    bool Place(const std::string& target) {
        if (!PlacePendingFile(name_, fd_.Release(), target)) {
            removable_ = errno != EINTR;
            return false;
        }
        removable_ = false;
        return true;
    }

  private:
    std::string name_;
    UniqueFd fd_;
    bool removable_;
};

}  // namespace

struct ReplacingFile::State {
    std::string path;
    std::string target;
    std::string folder;
    std::unique_ptr<TempFile> temp;
};

ReplacingFile::ReplacingFile() : state_(std::make_unique<State>()) {}
ReplacingFile::~ReplacingFile() = default;

int ReplacingFile::fd() const {
    return state_->temp != nullptr ? state_->temp->fd().get() : -1;
}

void ReplacingFile::Fail(const char* what, Fault* fault) const {
    fault->Record("cannot write '%s': %s", state_->path.c_str(), what);
}

bool ReplacingFile::Open(const std::string& path, Fault* fault) {
    state_->path = path;
    state_->target = ResolveTarget(path);
    // Renaming over a device, a pipe or a folder would replace it with a plain
    // file (as root even /dev/full); only regular files are replaced.
    struct stat existing;
    if (stat(state_->target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        Fail(S_ISDIR(existing.st_mode) ? SystemReason(EISDIR).c_str() : "not a regular file",
             fault);
        return false;
    }
    state_->folder = FolderOf(state_->target);
    state_->temp = std::make_unique<TempFile>(state_->folder + "/" + kTemporaryPrefix + "XXXXXX");
    if (!state_->temp->valid()) {
        Fail(errno == EINTR ? kInterrupted : SystemReason(errno).c_str(), fault);
        state_->temp.reset();
        return false;
    }
    if (fchmod(fd(), ModeFor(state_->target)) != 0) {
        Fail(SystemReason(errno).c_str(), fault);
        state_->temp.reset();
        return false;
    }
    return true;
}

bool ReplacingFile::Write(const void* data, std::size_t size, Fault* fault) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd(), next, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Fail(SystemReason(n == 0 ? ENOSPC : errno).c_str(), fault);
            return false;
        }
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplacingFile::Commit(Fault* fault) {
    TempFile* temp = state_->temp.get();
    if (temp == nullptr) {
        Fail("the file was not opened", fault);
        return false;
    }
    if (fsync(temp->fd().get()) != 0 || !temp->Place(state_->target)) {
        Fail(errno == EINTR ? kInterrupted : SystemReason(errno).c_str(), fault);
        state_->temp.reset();
        return false;
    }
    state_->temp.reset();
    // Make the rename itself durable; the file is in place either way.
    const UniqueFd dir(open(state_->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        fsync(dir.get());
    }
    return true;
}

}  // namespace lumisign
