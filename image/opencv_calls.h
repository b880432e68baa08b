// OpenCV's image codecs and windows, reached through two tables. Loading
// those libraries costs a process more than most of its jobs (Debian's codec
// library pulls in a geospatial stack), so a program either links them (the
// dialog, the library) or loads them the first time a file or a preview needs
// them (the command line). Each program links one provider of the two lookups.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/fault.h"

namespace lumisign {

struct CodecCalls {
    // Bumped whenever the table changes, so a stale module is refused.
    int version;
    cv::Mat (*decode)(cv::InputArray bytes, int flags);
    bool (*encode)(const std::string& extension, cv::InputArray image,
                   std::vector<unsigned char>& bytes, const std::vector<int>& params);
    bool (*haveWriter)(const std::string& name);
};

struct WindowCalls {
    int version;
    void (*open)(const std::string& title, int flags);
    void (*resize)(const std::string& title, int width, int height);
    void (*show)(const std::string& title, cv::InputArray image);
    int (*waitKey)(int milliseconds);
    double (*property)(const std::string& title, int property);
    void (*close)(const std::string& title);
};

constexpr int kCodecCallsVersion = 1;
constexpr int kWindowCallsVersion = 1;

// Null when the library cannot be had; fault then says why.
const CodecCalls* OpencvCodecs(Fault* fault);
const WindowCalls* OpencvWindows(Fault* fault);

}  // namespace lumisign
