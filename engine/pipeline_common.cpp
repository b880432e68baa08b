/*
 * Checks that an input path opens, loads the image into its holder, and shows previews when they
 * are wanted.
 */
#include "engine/pipeline_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/result_codes.h"
#include "image/image_io.h"

namespace lumisign {

bool CanOpenForReading(const char* path, Fault* fault) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fault->Record("cannot open '%s': %s", path, SystemReason(errno).c_str());
        return false;
    }
    struct stat info;
    // Opening a folder read-only succeeds, so only fstat tells it apart.
    const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    close(fd);
    if (folder) {
        fault->Record("cannot open '%s': it is a folder", path);
    }
    return !folder;
}

int LoadInput(const char* path, ImageHolder* image, Fault* fault) {
    // Stands as the result if loading fails without setting a code.
    int error = kNotAnImage;
    *image->slot() = LoadImageWhole(path, &error, fault);
    return image->get() != nullptr ? 0 : error;
}

void ShowPreview(IplImage** image, const char* title, bool previews) {
    if (previews) {
        Imshow1(image, title);
    }
}

}  // namespace lumisign
