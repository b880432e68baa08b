#include "image/other_display.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "image/byte_order.h"

namespace lumisign {
namespace {

DisplayItem Item(const char* label, const char* kind, const unsigned char* value,
                 std::size_t size) {
    DisplayItem item;
    item.format = ImageKind::Other;
    item.label.assign(label, 4);
    item.value.assign(value, value + size);
    item.name = std::string(label, 4) + " " + kind;
    return item;
}

OpenResult TooMuch(const char* name, Fault* fault) {
    fault->Record("'%s' holds more than %zu MiB of colour and orientation data", name,
                  kMaxDisplayBytes >> 20);
    return OpenResult::Refused;
}

// RIFF chunks after "WEBP": the ICC profile and Exif chunks, in file order.
// Their flags in the VP8X chunk are not looked at: viewers read the chunks.
OpenResult WebpItems(const unsigned char* bytes, std::size_t size, const char* name,
                     std::vector<DisplayItem>* items, Fault* fault) {
    const std::uint64_t riffEnd = 8 + std::uint64_t{Le32(bytes + 4)};
    const std::uint64_t end = riffEnd < size ? riffEnd : size;
    std::size_t total = 0;
    for (std::uint64_t at = 12; at + 8 <= end;) {
        const unsigned char* head = bytes + at;
        const std::uint64_t length = Le32(head + 4);
        const bool profile = std::memcmp(head, "ICCP", 4) == 0;
        if (profile || std::memcmp(head, "EXIF", 4) == 0) {
            if (at + 8 + length > size) {
                fault->Record(
                    "'%s': broken WebP file: its %.4s chunk ends past the end of the file", name,
                    reinterpret_cast<const char*>(head));
                return OpenResult::Refused;
            }
            total += length;
            if (total > kMaxDisplayBytes) {
                return TooMuch(name, fault);
            }
            items->push_back(Item(profile ? "ICCP" : "EXIF", "chunk", head + 8, length));
        }
        at += 8 + length + (length & 1);
    }
    return OpenResult::Ok;
}

// Boxes of a JP2 file: the colour boxes (colr) in its header box, each
// unless it names sRGB (16) or grey (17), the colours of the samples as given.
OpenResult Jp2Items(const unsigned char* bytes, std::size_t size, const char* name,
                    std::vector<DisplayItem>* items, Fault* fault) {
    const auto boxes = [&](std::uint64_t from, std::uint64_t to, auto&& each) {
        for (std::uint64_t at = from; at + 8 <= to;) {
            std::uint64_t length = Be32(bytes + at);
            std::uint64_t header = 8;
            if (length == 1) {
                if (at + 16 > to) {
                    return;
                }
                length = std::uint64_t{Be32(bytes + at + 8)} << 32 | Be32(bytes + at + 12);
                header = 16;
            } else if (length == 0) {
                length = to - at;
            }
            if (length < header || length > to - at) {
                return;  // the decoder finds the rest broken
            }
            if (!each(bytes + at + 4, at + header, at + length)) {
                return;
            }
            at += length;
        }
    };
    std::size_t total = 0;
    bool refused = false;
    boxes(0, size, [&](const unsigned char* type, std::uint64_t begin, std::uint64_t end) {
        if (std::memcmp(type, "jp2h", 4) != 0) {
            return true;
        }
        boxes(begin, end, [&](const unsigned char* inner, std::uint64_t from, std::uint64_t to) {
            if (std::memcmp(inner, "colr", 4) != 0) {
                return true;
            }
            const unsigned char* value = bytes + from;
            const std::uint64_t length = to - from;
            const bool plain =
                length >= 7 && value[0] == 1 && (Be32(value + 3) == 16 || Be32(value + 3) == 17);
            if (!plain) {
                total += length;
                if (total > kMaxDisplayBytes) {
                    refused = true;
                    return false;
                }
                items->push_back(Item("colr", "box", value, length));
            }
            return true;
        });
        return false;
    });
    return refused ? TooMuch(name, fault) : OpenResult::Ok;
}

}  // namespace

OpenResult ReadOtherDisplay(const unsigned char* bytes, std::size_t size, const char* name,
                            std::vector<DisplayItem>* items, Fault* fault) {
    if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 &&
        std::memcmp(bytes + 8, "WEBP", 4) == 0) {
        items->clear();
        return WebpItems(bytes, size, name, items, fault);
    }
    if (size >= 12 && std::memcmp(bytes, "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0) {
        items->clear();
        return Jp2Items(bytes, size, name, items, fault);
    }
    return OpenResult::Ok;
}

}  // namespace lumisign
