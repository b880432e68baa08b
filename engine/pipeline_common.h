// Steps that the embedding and detection pipelines share.
#pragma once

#include "base/fault.h"
#include "base/result_codes.h"
#include "image/holders.h"

namespace lumisign {

// The input must open for reading before anything else happens.
// Whether the file opens for reading as an image could; the system's reason
// goes into fault when it does not (a folder included).
bool CanOpenForReading(const char* path, Fault* fault);

// Loads the image as stored; on failure returns the pipeline's result code
// with its detail in fault.
int LoadInput(const char* path, ImageHolder* image, Fault* fault);

// Shows a preview (Imshow1) unless the caller turned previews off for this run.
void ShowPreview(IplImage** image, const char* title, bool previews);

// Runs a pipeline so that no exception leaves it: memory running out means the
// image was too large for this machine, anything else that it did not load.
template <typename Work>
int StopExceptions(const char* doing, const char* path, Fault* fault, Work&& work) noexcept;

}  // namespace lumisign

#include <exception>
#include <new>

template <typename Work>
int lumisign::StopExceptions(const char* doing, const char* path, Fault* fault,
                             Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        fault->Record("out of memory while %s %s", doing, path);
        return kImageTooLarge;
    } catch (const std::exception& e) {
        fault->Record("%s", e.what());
        return kNotAnImage;
    } catch (...) {
        fault->Record("unexpected failure while %s %s", doing, path);
        return kNotAnImage;
    }
}
