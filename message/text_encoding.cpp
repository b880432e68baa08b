#include "message/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace lumisign {

namespace {

bool Convert(const char* to, const char* from, const std::string& in, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    // GB18030 takes at most 4 bytes per character, UTF-8 at most 4 per code point.
    std::vector<char> buffer(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    const bool ok = rc != static_cast<size_t>(-1) && src_left == 0 &&
                    iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) {
        return false;
    }
    out->assign(buffer.data(), buffer.size() - dst_left);
    return true;
}

}  // namespace

bool IsUtf8(const std::string& text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = at + text.size();
    while (at < end) {
        const unsigned char lead = *at++;
        int more = 0;
        unsigned min = 0;
        unsigned code = lead;
        if (lead < 0x80) {
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1, min = 0x80, code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2, min = 0x800, code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, min = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        if (end - at < more) {
            return false;
        }
        for (; more > 0; --more, ++at) {
            if ((*at & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (*at & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

// Never closed: the open converters keep their module loaded for good. Kept
// where leak checkers see them, as memory in use rather than lost.
iconv_t g_keptConverters[2] = {};

void KeepConvertersLoaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_keptConverters[0] = iconv_open("GB18030", "UTF-8");
        g_keptConverters[1] = iconv_open("UTF-8", "GB18030");
    });
}

bool Utf8ToGb18030(const std::string& utf8, std::string* bytes) {
    return Convert("GB18030", "UTF-8", utf8, bytes);
}

bool Gb18030ToUtf8(const std::string& bytes, std::string* utf8) {
    return Convert("UTF-8", "GB18030", bytes, utf8);
}

}  // namespace lumisign
