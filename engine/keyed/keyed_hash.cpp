/*
 * Hashes a domain string and up to two byte ranges in one keyed run, and packs 32-bit integers
 * byte by byte, so the stored form doesn't depend on the host's byte order.
 */
#include "engine/keyed/keyed_hash.h"

#include <cstring>

#include <sodium.h>

namespace lumisign::keyed {

void PutU32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetU32(const std::uint8_t* in) {
    // Bytes 01 02 00 00 give 1 + 2 * 256 = 513. Each byte is widened before its shift, so a high
    // last byte can't reach a signed int's sign bit.
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

void KeyedHash(const SecretKey& key, const char* domain, const std::uint8_t* first,
               std::size_t firstLength, const std::uint8_t* second, std::size_t secondLength,
               std::uint8_t* out, std::size_t outputLength) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, key.data(), kKeyBytes, outputLength);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(domain),
                              std::strlen(domain));
    // An empty range adds nothing to the hash, so its pointer goes unused.
    if (firstLength > 0) {
        crypto_generichash_update(&state, first, firstLength);
    }
    if (secondLength > 0) {
        crypto_generichash_update(&state, second, secondLength);
    }
    crypto_generichash_final(&state, out, outputLength);
    // The state was derived from the key, so it is wiped from the stack.
    sodium_memzero(&state, sizeof(state));
}

}  // namespace lumisign::keyed
