// The benchmark's images: natural-looking textures with noise, written as BMP
// files into a temporary folder that the benchmark removes when it ends.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace lumisign::bench {

struct ImageSize {
    int megapixels;
    int rows;
    int cols;
};

// 6, 24 and 96 megapixels, 3:2 like a camera's frame.
const std::vector<ImageSize>& BenchSizes();
const ImageSize* FindSize(int megapixels);

// Smooth shapes at several scales plus sensor-like noise; the same seed gives
// the same picture. channels is 1 (grey) or 3 (BGR).
cv::Mat MakeTexture(int rows, int cols, int channels, unsigned seed);

// A photo (BGR) enlarged to rows x cols with a sensor's grain added: noise of
// 3 levels' deviation in every channel, clipped where the photo is saturated,
// as a camera's own frame is. The same seed gives the same picture.
cv::Mat GrainyPhoto(const cv::Mat& photo, int rows, int cols, unsigned seed);

// A new folder below LUMISIGN_BENCH_DIR, else /dev/shm when it has room, else
// the system's temporary folder; removed with everything in it on destruction.
class BenchFolder {
  public:
    explicit BenchFolder(long long bytesNeeded);
    ~BenchFolder();
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // What kind of file system holds the folder, for the report's notes.
    const std::string& description() const { return description_; }

  private:
    std::string path_;
    std::string description_;
};

// The files of one image size and kind.
struct BenchFiles {
    std::string original;     // the generated picture
    std::string watermarked;  // the original after EmbedWatermark, input of detection
    std::string output;       // where the embedding benchmarks write
    std::string floorOutput;  // where the floors write
};

std::string ImageName(int megapixels, bool colour);

}  // namespace lumisign::bench
