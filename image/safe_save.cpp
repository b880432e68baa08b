// SaveImageChecked: encode in memory, write a temporary file beside the
// target, and rename it over the target only once every byte is on disk.
// cv::imwrite cannot be trusted here: it reports success on a full disk.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/replacing_file.h"
#include "base/result_codes.h"
#include "image/band_io.h"
#include "image/bmp_stream.h"
#include "image/file_extension.h"
#include "image/guarded.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "image/opencv_calls.h"

namespace lumisign {

// ".ext" from the run of letters and digits after the path's last '.'.
std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    std::string ext = ".";
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return ext;
    }
    for (size_t i = dot + 1; i < path.size() && std::isalnum(static_cast<unsigned char>(path[i]));
         ++i) {
        ext += path[i];
    }
    return ext;
}

namespace {

int Fail(const std::string& path, const char* what, Fault* fault) {
    fault->Record("cannot write '%s': %s", path.c_str(), what);
    return kCannotWrite;
}

// write puts every byte of the new file into the descriptor it is given.
int WriteReplacing(const std::string& path, const std::function<bool(int)>& write, Fault* fault) {
    ReplacingFile file;
    if (!file.Open(path, fault)) {
        return kCannotWrite;
    }
    if (!write(file.fd())) {
        file.Fail(SystemReason(errno).c_str(), fault);
        return kCannotWrite;
    }
    return file.Commit(fault) ? 0 : kCannotWrite;
}

int Save(const char* path, const cv::Mat& image, Fault* fault) {
    if (path == nullptr || *path == '\0') {
        fault->Record("cannot write an image without a path");
        return kCannotWrite;
    }
    if (image.empty() || image.depth() != CV_8U ||
        (image.channels() != 1 && image.channels() != 3)) {
        return Fail(path, "only 8-bit images with 1 or 3 channels can be saved", fault);
    }
    const std::string extension = ExtensionOf(path);
    ImageKind kind = ImageKind::Other;
    if (LosslessKindOf(path, &kind) && kind == ImageKind::Bmp) {
        // Straight from the pixel rows: no encoded copy of the file in memory.
        return WriteReplacing(
            path, [&](int fd) { return WritePlainBmp(fd, image); }, fault);
    }
    const CodecCalls* codecs = OpencvCodecs(fault);
    if (codecs == nullptr) {
        return Fail(path, "no image format for this extension", fault);
    }
    std::vector<unsigned char> bytes;
    try {
        if (!codecs->encode(extension, image, bytes, std::vector<int>())) {
            return Fail(path, "the image cannot be encoded in this format", fault);
        }
    } catch (const cv::Exception&) {
        // The library's own text names its source files; the reason is ours.
        return Fail(path, "no image format for this extension", fault);
    }
    ReplacingFile file;
    const bool written = file.Open(path, fault) && file.Write(bytes.data(), bytes.size(), fault) &&
                         file.Commit(fault);
    return written ? 0 : kCannotWrite;
}

}  // namespace

namespace {

// Records in fault, or without one prints what was recorded.
template <typename Work>
int Reporting(Fault* fault, Work&& work) {
    Fault local;
    Fault* record = fault != nullptr ? fault : &local;
    const int result = Guarded(
        kCannotWrite, [&] { return work(record); }, record);
    if (fault == nullptr) {
        PrintFault(local);
    }
    return result;
}

}  // namespace

int SaveImageChecked(const char* path, const cv::Mat& image, Fault* fault) {
    return Reporting(fault, [&](Fault* record) { return Save(path, image, record); });
}

int SaveImageChecked(const char* path, const IplImage* image, Fault* fault) {
    return Reporting(fault, [&](Fault* record) {
        if (image == nullptr) {
            record->Record("no image to write");
            return kCannotWrite;
        }
        return Save(path, IplView(*image), record);
    });
}

}  // namespace lumisign
