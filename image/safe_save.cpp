// SaveImageChecked: encode in memory, write a temporary file beside the
// target, and rename it over the target only once every byte is on disk.
// cv::imwrite cannot be trusted here: it reports success on a full disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result_codes.h"
#include "base/unique_fd.h"
#include "image/bmp_stream.h"
#include "image/guarded.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "image/opencv_calls.h"
#include "image/replacing_file.h"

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

// The temporary file: removed on every path out unless it was renamed into place.
class TempFile {
  public:
    explicit TempFile(std::string name)
        : name_(std::move(name)), fd_(mkstemp(name_.data())), kept_(!fd_.valid()) {}
    ~TempFile() {
        // Unlinking while the descriptor is still open is fine; it closes right after.
        if (!kept_) {
            unlink(name_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    UniqueFd& fd() { return fd_; }
    const std::string& name() const { return name_; }
    void Keep() { kept_ = true; }

  private:
    std::string name_;
    UniqueFd fd_;
    bool kept_;
};

}  // namespace

struct ReplacingFile::State {
    std::string path;
    std::string target;
    std::string folder;
    std::unique_ptr<TempFile> temp;
};

// ".ext" from the run of letters and digits after the path's last '.'.
std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    std::string ext = ".";
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return ext;
    }
    for (size_t i = dot + 1; i < path.size() && std::isalnum(static_cast<unsigned char>(path[i]));
         ++i) {
        ext += path[i];
    }
    return ext;
}

ReplacingFile::ReplacingFile() : state_(std::make_unique<State>()) {}
ReplacingFile::~ReplacingFile() = default;

int ReplacingFile::fd() const {
    return state_->temp != nullptr ? state_->temp->fd().get() : -1;
}

void ReplacingFile::Fail(const char* what, Fault* fault) const {
    fault->Record("lumisign: cannot write %s: %s", state_->path.c_str(), what);
}

bool ReplacingFile::Open(const std::string& path, Fault* fault) {
    state_->path = path;
    state_->target = ResolveTarget(path);
    // Renaming over a device, a pipe or a folder would replace it with a plain
    // file (as root even /dev/full); only regular files are replaced.
    struct stat existing;
    if (stat(state_->target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        Fail("not a regular file", fault);
        return false;
    }
    state_->folder = FolderOf(state_->target);
    state_->temp = std::make_unique<TempFile>(state_->folder + "/.lumisign-XXXXXX");
    if (!state_->temp->fd().valid()) {
        Fail(std::strerror(errno), fault);
        state_->temp.reset();
        return false;
    }
    if (fchmod(fd(), ModeFor(state_->target)) != 0) {
        Fail(std::strerror(errno), fault);
        state_->temp.reset();
        return false;
    }
    return true;
}

bool ReplacingFile::Commit(Fault* fault) {
    TempFile* temp = state_->temp.get();
    if (temp == nullptr) {
        Fail("the file was not opened", fault);
        return false;
    }
    bool ok = fsync(temp->fd().get()) == 0;
    int saved = errno;
    if (!temp->fd().Close() && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temp->name().c_str(), state_->target.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        Fail(std::strerror(saved), fault);
        state_->temp.reset();
        return false;
    }
    temp->Keep();
    state_->temp.reset();
    // Make the rename itself durable; the file is in place either way.
    const UniqueFd dir(open(state_->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        fsync(dir.get());
    }
    return true;
}

namespace {

bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int Fail(const std::string& path, const char* what, Fault* fault) {
    fault->Record("lumisign: cannot write %s: %s", path.c_str(), what);
    return kCannotWrite;
}

// write puts every byte of the new file into the descriptor it is given.
int WriteReplacing(const std::string& path, const std::function<bool(int)>& write, Fault* fault) {
    ReplacingFile file;
    if (!file.Open(path, fault)) {
        return kCannotWrite;
    }
    if (!write(file.fd())) {
        file.Fail(std::strerror(errno), fault);
        return kCannotWrite;
    }
    return file.Commit(fault) ? 0 : kCannotWrite;
}

int Save(const char* path, const cv::Mat& image, Fault* fault) {
    if (path == nullptr || *path == '\0') {
        fault->Record("lumisign: cannot write an image without a path");
        return kCannotWrite;
    }
    if (image.empty() || image.depth() != CV_8U ||
        (image.channels() != 1 && image.channels() != 3)) {
        return Fail(path, "only 8-bit images with 1 or 3 channels can be saved", fault);
    }
    const std::string extension = ExtensionOf(path);
    if (extension == ".bmp" || extension == ".BMP") {
        // Straight from the pixel rows: no encoded copy of the file in memory.
        return WriteReplacing(
            path, [&](int fd) { return WritePlainBmp(fd, image); }, fault);
    }
    const CodecCalls* codecs = OpencvCodecs(fault);
    if (codecs == nullptr) {
        return Fail(path, "no image format for this extension", fault);
    }
    std::vector<unsigned char> bytes;
    try {
        if (!codecs->encode(extension, image, bytes, std::vector<int>())) {
            return Fail(path, "the image cannot be encoded in this format", fault);
        }
    } catch (const cv::Exception&) {
        // The library's own text names its source files; the reason is ours.
        return Fail(path, "no image format for this extension", fault);
    }
    return WriteReplacing(
        path, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); }, fault);
}

}  // namespace

namespace {

// Records in fault, or without one prints what was recorded.
template <typename Work>
int Reporting(Fault* fault, Work&& work) {
    Fault local;
    Fault* record = fault != nullptr ? fault : &local;
    const int result = Guarded(
        kCannotWrite, [&] { return work(record); }, record);
    if (fault == nullptr) {
        PrintFault(local);
    }
    return result;
}

}  // namespace

int SaveImageChecked(const char* path, const cv::Mat& image, Fault* fault) {
    return Reporting(fault, [&](Fault* record) { return Save(path, image, record); });
}

int SaveImageChecked(const char* path, const IplImage* image, Fault* fault) {
    return Reporting(fault, [&](Fault* record) {
        if (image == nullptr) {
            record->Record("lumisign: no image to write");
            return kCannotWrite;
        }
        return Save(path, IplView(*image), record);
    });
}

}  // namespace lumisign
