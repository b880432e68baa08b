// The keyed hashes and integer packing that both keyed format versions use:
// libsodium's BLAKE2b under the secret key, with a domain string in front.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/keyed/key_file.h"

namespace lumisign::keyed {

void PutU32(std::uint8_t* out, std::uint32_t value);  // little-endian
std::uint32_t GetU32(const std::uint8_t* in);

// BLAKE2b keyed by key over domain || first || second, outputLength bytes.
void KeyedHash(const SecretKey& key, const char* domain, const std::uint8_t* first,
               std::size_t firstLength, const std::uint8_t* second, std::size_t secondLength,
               std::uint8_t* out, std::size_t outputLength);

}  // namespace lumisign::keyed
