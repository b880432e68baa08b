// The exported message-file pair: the same files as LoadMessageBits and
// SaveMessageBits, with their own result codes and printed messages.
#include <cstdio>
#include <string>

#include "base/diag.h"
#include "lumisign.h"
#include "message/message_bits.h"
#include "message/message_file.h"

namespace {

// Results of readwmfile and writewmfile (lumisign.h).
constexpr int kWmFileOk = 0;
constexpr int kWmFileCannotOpen = -9;
constexpr int kWmFileTooLarge = -5;
constexpr int kWmFileCannotCreate = -8;

void PrintLine(const char* text) {
    FILE* stream = lumisign::DiagStream();
    std::fprintf(stream, "%s\n", text);
    std::fflush(stream);
}

}  // namespace

extern "C" {

int readwmfile(const char* path, char* bits) {
    try {
        std::string bytes;
        switch (lumisign::ReadMessageFile(path, &bytes)) {
            case lumisign::MessageFileStatus::kCannotOpen:
                PrintLine("打开水印信息文件失败!");
                return kWmFileCannotOpen;
            case lumisign::MessageFileStatus::kTooLarge:
                PrintLine("水印信息文件内容过多!");
                return kWmFileTooLarge;
            case lumisign::MessageFileStatus::kOk:
                break;
        }
        // At most 1000 bytes were read, so at most 8000 characters are written.
        TextToBits(reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size()), bits);
        return kWmFileOk;
    } catch (...) {
        return kWmFileCannotOpen;  // only allocation can throw here; report it as a failed read
    }
}

int writewmfile(const char* path, const char* bits, int length) {
    try {
        if (lumisign::WriteMessageFile(path, bits, length) != lumisign::MessageFileStatus::kOk) {
            PrintLine("创建文件失败!");
            return kWmFileCannotCreate;
        }
        return kWmFileOk;
    } catch (...) {
        return kWmFileCannotCreate;
    }
}

}  // extern "C"
