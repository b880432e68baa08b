#include "message/message_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "message/message_bits.h"

namespace lumisign {

namespace {
constexpr std::size_t kChunkBytes = 256;

void Note(Fault* fault, const char* what, const char* path, int error) {
    if (fault != nullptr) {
        fault->Record("lumisign: %s %s: %s", what, path, std::strerror(error));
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
                fault->Record("lumisign: the message file %s holds more than %d bytes", path,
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

MessageFileStatus WriteMessageFile(const char* path, const char* bits, int length, Fault* fault) {
    const int count = length > 0 ? length / 8 : 0;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(count));
    BitsToText(bits, count * 8, buffer.data());
    FILE* file = std::fopen(path, "w+");
    if (file == nullptr) {
        Note(fault, "cannot create the message file", path, errno);
        return MessageFileStatus::kCannotOpen;
    }
    // A full disk shows only in fwrite or in the flush of fclose: a file that
    // did not get every byte is a failure, not a success.
    bool written =
        count == 0 || std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        Note(fault, "cannot write the message file", path, !written ? writeError : errno);
    }
    written = closed && written;
    return written ? MessageFileStatus::kOk : MessageFileStatus::kCannotOpen;
}

}  // namespace lumisign
