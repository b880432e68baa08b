#include "engine/keyed/v2_display.h"

#include <algorithm>
#include <cstring>

#include <sodium.h>

#include "engine/keyed/keyed_hash.h"

namespace lumisign::keyed::v2 {
namespace {

constexpr char kDisplayDomain[] = "lumisign/keyed/v2/display";

// "A", "A and B", "A, B and C": each name once.
std::string Names(const std::vector<DisplayItem>& items, bool* several) {
    std::vector<std::string> names;
    for (const DisplayItem& item : items) {
        if (std::find(names.begin(), names.end(), item.name) == names.end()) {
            names.push_back(item.name);
        }
    }
    std::string text;
    for (std::size_t n = 0; n < names.size(); ++n) {
        if (n > 0) {
            text += n + 1 == names.size() ? " and " : ", ";
        }
        text += names[n];
    }
    *several = names.size() > 1;
    return text;
}

}  // namespace

DisplayDigest DigestOf(const std::vector<DisplayItem>& items) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kDisplayDigestBytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kDisplayDomain),
                              std::strlen(kDisplayDomain));
    for (const DisplayItem& item : items) {
        std::uint8_t length[4];
        PutU32(length, static_cast<std::uint32_t>(item.value.size()));
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(item.label.data()),
                                  item.label.size());
        crypto_generichash_update(&state, length, sizeof length);
        crypto_generichash_update(&state, item.value.data(), item.value.size());
    }
    DisplayDigest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

std::string UnsignedText(const std::vector<DisplayItem>& items) {
    bool several = false;
    const std::string names = Names(items, &several);
    return "the file's " + names + (several ? " were not signed" : " was not signed");
}

std::string DifferentText(const std::vector<DisplayItem>& items) {
    bool several = false;
    return "the file's display metadata (" + Names(items, &several) + ") is not what was signed";
}

std::string MissingText() {
    return "the file lacks the display metadata it was signed with";
}

}  // namespace lumisign::keyed::v2
