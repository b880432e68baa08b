#include "request/message_text.h"

#include "message/text_encoding.h"

namespace lumisign {

bool MessageBytesOfText(const std::string& utf8, std::string* bytes) {
    return Utf8ToGb18030(utf8, bytes);
}

bool TextOfMessageBytes(const std::string& bytes, std::string* utf8) {
    return Gb18030ToUtf8(bytes, utf8);
}

void KeepMessageConvertersLoaded() {
    KeepConvertersLoaded();
}

}  // namespace lumisign
