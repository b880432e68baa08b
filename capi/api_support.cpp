// The shared parts of the C interface (api_support.h), and its entries
// that belong to no one request: the error texts and freeing a text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/replacing_file.h"
#include "request/pixel_cap.h"
#include "request/request_key.h"

#include "capi/api_support.h"

namespace lumisign::capi {

int Report(lumisign_error* error, int code, const std::string& detail) {
    if (error != nullptr) {
        error->code = code;
        std::string text = code == LUMISIGN_OK ? std::string() : lumisign_strerror(code);
        if (!detail.empty()) {
            text += ": " + detail;
        }
        // One line: the fault's later lines add nothing a caller can act on.
        text = text.substr(0, text.find('\n'));
        std::snprintf(error->text, sizeof error->text, "%s", text.c_str());
    }
    return code;
}

// The pipelines' codes as this interface's.
int FromResult(int result) {
    switch (result) {
        case lumisign::kEmbedOk:
        case lumisign::kDetectOk:
        case lumisign::kNoEndMarker:
            return LUMISIGN_OK;
        case lumisign::kCannotOpen:
            return LUMISIGN_ERR_OPEN;
        case lumisign::kMessageTooLong:
            return LUMISIGN_ERR_TOO_LONG;
        case lumisign::kCannotWrite:
            return LUMISIGN_ERR_WRITE;
        case lumisign::kBadChannels:
            return LUMISIGN_ERR_CHANNELS;
        case lumisign::kNotAnImage:
        case lumisign::kWideSamples:  // samples that no 8-bit image has
            return LUMISIGN_ERR_NOT_IMAGE;
        case lumisign::kImageTooLarge:
            return LUMISIGN_ERR_TOO_LARGE;
        default:
            return LUMISIGN_ERR_INTERNAL;
    }
}

int FromStage(lumisign::Stage stage, int result) {
    switch (stage) {
        case lumisign::Stage::Message:
        case lumisign::Stage::Incomplete:
            return LUMISIGN_ERR_ARGUMENT;
        case lumisign::Stage::Extension:
            // An output whose folder is missing is refused with the paths, yet
            // it is a file that cannot be written, not a bad argument.
            return result == lumisign::kCannotWrite ? LUMISIGN_ERR_WRITE : LUMISIGN_ERR_ARGUMENT;
        case lumisign::Stage::Key:
            return LUMISIGN_ERR_KEY;
        case lumisign::Stage::Engine:
        case lumisign::Stage::MessageFile:
            break;
    }
    return FromResult(result);
}

bool HasKeyFile(const lumisign_options* options) {
    return options != nullptr && options->key_file != nullptr && options->key_file[0] != '\0';
}

bool HasKey(const lumisign_options* options) {
    return HasKeyFile(options) || (options != nullptr && options->key != nullptr);
}

lumisign::SchemeKind SchemeOf(const lumisign_options* options) {
    return HasKey(options) ? lumisign::SchemeKind::Keyed : lumisign::SchemeKind::Default;
}

NamedKey KeyNamed(const lumisign_options* options, SecretKey* storage) {
    NamedKey named;
    if (HasKeyFile(options)) {
        named.file = options->key_file;
    }
    if (options != nullptr && options->key != nullptr) {
        std::memcpy(storage->data(), options->key, lumisign::keyed::kKeyBytes);
        named.bytes = storage;
    }
    return named;
}

// The key of a pixel request, or null for the default scheme; false with the
// error reported when the key file cannot be used.
bool ResolveKey(const lumisign_options* options, SecretKey* storage, const SecretKey** key,
                lumisign_error* error, int* code) {
    SecretKey bytes;
    const NamedKey named = KeyNamed(options, &bytes);
    bool shared = false;
    lumisign::Fault fault;
    if (!lumisign::ResolveRequestKey(named.file, named.bytes, storage, key, &shared, &fault)) {
        *code = Report(error, LUMISIGN_ERR_KEY, fault.detail());
        return false;
    }
    if (*key == named.bytes && *key != nullptr) {
        *storage = bytes;
        *key = storage;
    }
    return true;
}

// Checks a pixel buffer's description; 0 or the error's code.
int CheckPixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                int channels, const lumisign_options* options, lumisign_error* error) {
    if (pixels == nullptr) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "no pixels");
    }
    if (width <= 0 || height <= 0) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "width and height must be positive");
    }
    if (channels != 1 && channels != 3 && channels != 4) {
        return Report(error, LUMISIGN_ERR_CHANNELS, "channels must be 1, 3 or 4");
    }
    // The cap on image files holds for pixels too, before any copy is made.
    if (static_cast<long long>(width) * height > lumisign::PixelCap()) {
        return Report(error, LUMISIGN_ERR_TOO_LARGE);
    }
    if (stride < static_cast<std::size_t>(width) * channels) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "stride is shorter than a row");
    }
    if (options != nullptr && options->channel_order != LUMISIGN_ORDER_RGB &&
        options->channel_order != LUMISIGN_ORDER_BGR) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "unknown channel order");
    }
    return 0;
}

bool IsBgr(const lumisign_options* options) {
    return options != nullptr && options->channel_order == LUMISIGN_ORDER_BGR;
}

// A copy of text on the heap for the caller; null when memory ran out.
char* HeapText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

// A file's detection as the command line runs it: any lossless format, band
// by band, without previews; with restore (not null) the restored image is
// written there.
lumisign::DetectOutcome DetectFile(const char* path, const lumisign_options* options,
                                   const char* restore) {
    SecretKey storage;
    lumisign::DetectRequest request;
    request.image = path;
    request.previews = false;
    lumisign::AsProgram(&request);
    if (restore != nullptr) {
        request.restoreFile = restore;
    }
    TakeFileKey(options, &storage, &request);
    return lumisign::Detect(request);
}

}  // namespace lumisign::capi

using namespace lumisign::capi;

// The header tells programs the prefix the library's temporary files carry.
static_assert(std::string_view(LUMISIGN_TEMPORARY_PREFIX) == lumisign::kTemporaryPrefix,
              "lumisign_api.h names another temporary prefix than the one files are written with");

extern "C" {

const char* lumisign_strerror(int code) {
    switch (code) {
        case LUMISIGN_OK:
            return "success";
        case LUMISIGN_ERR_OPEN:
            return "the image file cannot be opened";
        case LUMISIGN_ERR_TOO_LONG:
            return "the message does not fit the image";
        case LUMISIGN_ERR_WRITE:
            return "the output image cannot be written";
        case LUMISIGN_ERR_CHANNELS:
            return "the image has an unsupported number of channels";
        case LUMISIGN_ERR_NOT_IMAGE:
            return "the file is not an image that loads";
        case LUMISIGN_ERR_TOO_LARGE:
            return "the image is too large";
        case LUMISIGN_ERR_ARGUMENT:
            return "invalid argument";
        case LUMISIGN_ERR_KEY:
            return "the key cannot be used";
        case LUMISIGN_ERR_MEMORY:
            return "out of memory";
        case LUMISIGN_ERR_NOT_RECOVERABLE:
            return "the image carries no recovery payload that can be trusted";
        default:
            return "internal error";
    }
}

void lumisign_free(void* text) {
    std::free(text);
}

}  // extern "C"
