#include "message/message_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "message/message_bits.h"

namespace lumisign {

namespace {
constexpr std::size_t kChunkBytes = 256;
}  // namespace

MessageFileStatus ReadMessageFile(const char* path, std::string* bytes) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return MessageFileStatus::kCannotOpen;
    }
    // Linux opens a folder for reading, and it would read as an empty message.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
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
            return MessageFileStatus::kTooLarge;
        }
        accumulated.append(chunk, got);
    } while (got == kChunkBytes);
    std::fclose(file);
    *bytes = std::move(accumulated);
    return MessageFileStatus::kOk;
}

MessageFileStatus WriteMessageFile(const char* path, const char* bits, int length) {
    const int count = length > 0 ? length / 8 : 0;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(count));
    BitsToText(bits, count * 8, buffer.data());
    FILE* file = std::fopen(path, "w+");
    if (file == nullptr) {
        return MessageFileStatus::kCannotOpen;
    }
    // A full disk shows only in fwrite or in the flush of fclose: a file that
    // did not get every byte is a failure, not a success.
    bool written =
        count == 0 || std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
    written = std::fclose(file) == 0 && written;
    return written ? MessageFileStatus::kOk : MessageFileStatus::kCannotOpen;
}

}  // namespace lumisign
