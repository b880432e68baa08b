// What every entry of the C interface shares: the error record, the
// pipelines' codes as this interface's, the guard that keeps exceptions in,
// the key the options name, the pixel buffer's checks, a file's detection
// as programs ask it, and the report a detection gives. Hidden from the
// library's users.
#pragma once

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "lumisign_api.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "request/request_key.h"

namespace lumisign::capi {

using keyed::SecretKey;

int Report(lumisign_error* error, int code, const std::string& detail = std::string());

// The pipelines' codes as this interface's.
int FromResult(int result);

int FromStage(lumisign::Stage stage, int result);

// Runs an entry so that no exception leaves it.
template <typename Work>
int Guard(lumisign_error* error, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return Report(error, LUMISIGN_ERR_MEMORY);
    } catch (const std::exception& e) {
        return Report(error, LUMISIGN_ERR_INTERNAL, e.what());
    } catch (...) {
        return Report(error, LUMISIGN_ERR_INTERNAL);
    }
}

bool HasKeyFile(const lumisign_options* options);

bool HasKey(const lumisign_options* options);

lumisign::SchemeKind SchemeOf(const lumisign_options* options);

// What the options name, as a request takes it: the key file's path, and a
// copy of the caller's bytes in storage; which of them is used is the
// request's rule (request/request_key.h).
struct NamedKey {
    std::string file;
    const SecretKey* bytes = nullptr;
};

NamedKey KeyNamed(const lumisign_options* options, SecretKey* storage);

// The key of a pixel request, or null for the default scheme; false with the
// error reported when the key file cannot be used.
bool ResolveKey(const lumisign_options* options, SecretKey* storage, const SecretKey** key,
                lumisign_error* error, int* code);

// The key of a file request: what the options name, the caller's bytes
// kept in storage; the request decides which is used.
template <typename Request>
void TakeFileKey(const lumisign_options* options, SecretKey* storage, Request* request) {
    const NamedKey named = KeyNamed(options, storage);
    request->keyFile = named.file;
    request->key = named.bytes;
}

// Checks a pixel buffer's description; 0 or the error's code.
int CheckPixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                int channels, const lumisign_options* options, lumisign_error* error);

bool IsBgr(const lumisign_options* options);

// A copy of text on the heap for the caller; null when memory ran out.
char* HeapText(const std::string& text);

// A file's detection as the command line runs it: any lossless format, band
// by band, without previews; with restore (not null) the restored image is
// written there.
lumisign::DetectOutcome DetectFile(const char* path, const lumisign_options* options,
                                   const char* restore = nullptr);

// A new report from a detection's outcome; null when memory ran out.
lumisign_report* NewReport(const lumisign::DetectOutcome& outcome);

// path names the image when the outcome's fault does not.
int Deliver(const lumisign::DetectOutcome& outcome, const char* path, lumisign_report** report,
            lumisign_error* error);

}  // namespace lumisign::capi
