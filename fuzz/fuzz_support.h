// What every fuzz target shares: a private scratch folder, quiet diagnostics,
// no preview windows and a small size cap so that one input cannot take the
// fuzzer's whole memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumisign::fuzz {

// Once per process: headless previews, diagnostics to /dev/null, a cap of
// 2^20 pixels unless LUMISIGN_MAX_PIXELS says otherwise.
void Setup();

// A file in this process's scratch folder (created on first use).
std::string ScratchFile(const char* name);

// Writes the bytes; aborts when it cannot, since the target would test nothing.
void WriteScratch(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace lumisign::fuzz
