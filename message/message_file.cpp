#include "message/message_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/replacing_file.h"
#include "base/unique_fd.h"
#include "message/message_bits.h"

namespace lumisign {

namespace {
constexpr std::size_t kChunkBytes = 256;

void Note(Fault* fault, const char* what, const char* path, int error) {
    if (fault != nullptr) {
        fault->Record("%s '%s': %s", what, path, SystemReason(error).c_str());
    }
}
}  // namespace

MessageFileStatus ReadMessageFile(const char* path, std::string* bytes, Fault* fault) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        Note(fault, "cannot open the message file", path, errno);
        return MessageFileStatus::kCannotOpen;
    }
    // Linux opens a folder for reading, and it would read as an empty message.
    struct stat info;
    const int error = fstat(fileno(file), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error != 0) {
        Note(fault, "cannot open the message file", path, error);
        std::fclose(file);
        return MessageFileStatus::kCannotOpen;
    }
    std::string accumulated;
    accumulated.reserve(kMaxMessageFileBytes);
    char chunk[kChunkBytes];
    std::size_t got;
    do {
        got = std::fread(chunk, 1, kChunkBytes, file);
        if (accumulated.size() + got > static_cast<std::size_t>(kMaxMessageFileBytes)) {
            std::fclose(file);
            if (fault != nullptr) {
                fault->Record("the message file '%s' holds more than %d bytes", path,
                              kMaxMessageFileBytes);
            }
            return MessageFileStatus::kTooLarge;
        }
        accumulated.append(chunk, got);
    } while (got == kChunkBytes);
    std::fclose(file);
    *bytes = std::move(accumulated);
    return MessageFileStatus::kOk;
}

namespace {

// A device or a pipe (/dev/stdout, a FIFO) has no old content to keep, and
// renaming over it would replace it with a plain file: it is written in place.
bool SpecialFile(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool WriteInPlace(const char* path, const std::vector<unsigned char>& bytes, Fault* fault) {
    const UniqueFd fd(open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        Note(fault, "cannot create the message file", path, errno);
        return false;
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Note(fault, "cannot write the message file", path, n == 0 ? ENOSPC : errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

MessageFileStatus WriteMessageFile(const char* path, const char* bits, int length, Fault* fault) {
    const int count = length > 0 ? length / 8 : 0;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(count));
    BitsToText(bits, count * 8, buffer.data());
    if (path == nullptr || *path == '\0') {
        if (fault != nullptr) {
            fault->Record("cannot write a message file without a path");
        }
        return MessageFileStatus::kCannotOpen;
    }
    if (SpecialFile(path)) {
        return WriteInPlace(path, buffer, fault) ? MessageFileStatus::kOk
                                                 : MessageFileStatus::kCannotOpen;
    }
    // The old notes stay whole until the new ones are on disk: a full disk or
    // a failed write leaves them as they were, and no new or temporary file.
    Fault local;
    Fault* record = fault != nullptr ? fault : &local;
    ReplacingFile file;
    const bool written = file.Open(path, record) &&
                         file.Write(buffer.data(), buffer.size(), record) && file.Commit(record);
    return written ? MessageFileStatus::kOk : MessageFileStatus::kCannotOpen;
}

}  // namespace lumisign
