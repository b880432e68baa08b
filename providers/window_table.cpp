#include <opencv2/highgui.hpp>

#include "providers/opencv_tables.h"

namespace lumisign {

namespace {

void Open(const std::string& title, int flags) {
    cv::namedWindow(title, flags);
}

void Resize(const std::string& title, int width, int height) {
    cv::resizeWindow(title, width, height);
}

void Show(const std::string& title, cv::InputArray image) {
    cv::imshow(title, image);
}

int WaitKey(int milliseconds) {
    return cv::waitKeyEx(milliseconds);
}

double Property(const std::string& title, int property) {
    return cv::getWindowProperty(title, property);
}

void Close(const std::string& title) {
    cv::destroyWindow(title);
}

}  // namespace

const WindowCalls& LinkedWindowTable() {
    static const WindowCalls table{
        kWindowCallsVersion, Open, Resize, Show, WaitKey, Property, Close};
    return table;
}

}  // namespace lumisign
