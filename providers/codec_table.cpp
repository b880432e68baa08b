#include <opencv2/imgcodecs.hpp>

#include "providers/opencv_tables.h"

namespace lumisign {

namespace {

cv::Mat Decode(cv::InputArray bytes, int flags) {
    return cv::imdecode(bytes, flags);
}

bool Encode(const std::string& extension, cv::InputArray image, std::vector<unsigned char>& bytes,
            const std::vector<int>& params) {
    return cv::imencode(extension, image, bytes, params);
}

bool HaveWriter(const std::string& name) {
    return cv::haveImageWriter(name);
}

}  // namespace

const CodecCalls& LinkedCodecTable() {
    static const CodecCalls table{kCodecCallsVersion, Decode, Encode, HaveWriter};
    return table;
}

}  // namespace lumisign
