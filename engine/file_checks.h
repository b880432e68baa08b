// The entry points for image files that request/ calls: each reads band by
// band when the caller allows it and nothing asked needs the image whole (a
// kept map, a restore that is watched, the keyed "restored image" preview),
// and whole otherwise, or when the file does not open band by band.
// Deciding that is theirs alone. Watched previews of a file read band by
// band are drawn band by band (engine/band_previews.h).
#pragma once

#include <string>

#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/pipeline.h"
#include "engine/scheme.h"

namespace lumisign {

// The default scheme's check of path; result codes as DetectImage's.
int CheckFile(const char* path, const DetectOptions& options, bool bands, const Scheme& scheme,
              std::string* messageBits, DetectReport* report) noexcept;

// The keyed check of path; result codes as KeyedDetectImage's.
int KeyedCheckFile(const char* path, const DetectOptions& options, bool bands,
                   const keyed::SecretKey& key, keyed::KeyedReport* keyed,
                   DetectReport* report) noexcept;

// The default scheme's embedding; result codes as EmbedImage's.
int MarkFile(const char* input, const char* output, const std::string& bits,
             const EmbedOptions& options, bool bands, const Scheme& scheme,
             EmbedReport* report) noexcept;

// The keyed signing (with options.recover the recovery payload); result
// codes as KeyedEmbedImage's.
int SignFile(const char* input, const char* output, const std::string& bytes,
             const EmbedOptions& options, bool bands, const keyed::SecretKey& key,
             EmbedReport* report) noexcept;

}  // namespace lumisign
