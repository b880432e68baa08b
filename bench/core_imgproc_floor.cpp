// lumisign_core_imgproc_floor: starts, converts one tiny image and exits.
// Links only opencv_core and opencv_imgproc, the least a tool on OpenCV
// loads, so its run time is the floor for `lumisign-cli --version`.
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

int main() {
    const cv::Mat colour(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    // Printed, so that the work cannot be left out.
    std::printf("%d\n", static_cast<int>(grey.at<unsigned char>(0, 0)));
    return 0;
}
