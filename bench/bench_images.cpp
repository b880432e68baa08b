#include "bench/bench_images.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <opencv2/imgproc.hpp>

namespace lumisign::bench {

namespace fs = std::filesystem;

const std::vector<ImageSize>& BenchSizes() {
    static const std::vector<ImageSize> sizes = {
        {6, 2000, 3000},
        {24, 4000, 6000},
        {96, 8000, 12000},
    };
    return sizes;
}

const ImageSize* FindSize(int megapixels) {
    for (const ImageSize& size : BenchSizes()) {
        if (size.megapixels == megapixels) {
            return &size;
        }
    }
    return nullptr;
}

namespace {

// Random values on a coarse grid, interpolated to full size: features about
// cell pixels across. The grid runs a cell beyond each edge so that the
// picture has no border artefacts.
cv::Mat SmoothField(int rows, int cols, int channels, int cell, cv::RNG& rng) {
    cv::Mat coarse(rows / cell + 4, cols / cell + 4, CV_8UC(channels));
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat fine;
    cv::resize(coarse, fine, cv::Size(coarse.cols * cell, coarse.rows * cell), 0, 0,
               cv::INTER_CUBIC);
    return fine(cv::Rect(cell, cell, cols, rows)).clone();
}

}  // namespace

cv::Mat MakeTexture(int rows, int cols, int channels, unsigned seed) {
    cv::RNG rng(seed);
    // Brightness: large soft shapes, mid-size detail and fine grain.
    cv::Mat light = SmoothField(rows, cols, 1, 320, rng);
    cv::addWeighted(light, 0.6, SmoothField(rows, cols, 1, 40, rng), 0.3, 0, light);
    cv::addWeighted(light, 1.0, SmoothField(rows, cols, 1, 5, rng), 0.12, 0, light);
    cv::Mat picture;
    if (channels == 3) {
        // Colour follows brightness, with slowly drifting tints of its own.
        cv::Mat light3;
        cv::merge(std::vector<cv::Mat>{light, light, light}, light3);
        cv::addWeighted(light3, 0.8, SmoothField(rows, cols, 3, 160, rng), 0.35, -10, picture);
    } else {
        picture = light;
    }
    // Sensor noise, symmetric around zero; saturation clips it at 0 and 255.
    cv::Mat noise(rows, cols, CV_16SC(channels));
    rng.fill(noise, cv::RNG::NORMAL, 0, 4);
    cv::Mat wide;
    picture.convertTo(wide, CV_16S);
    wide += noise;
    wide.convertTo(picture, CV_8U);
    return picture;
}

cv::Mat GrainyPhoto(const cv::Mat& photo, int rows, int cols, unsigned seed) {
    cv::Mat picture;
    cv::resize(photo, picture, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
    cv::RNG rng(seed);
    cv::Mat noise(rows, cols, CV_16SC(photo.channels()));
    rng.fill(noise, cv::RNG::NORMAL, 0, 3);
    cv::Mat wide;
    picture.convertTo(wide, CV_16S);
    wide += noise;
    wide.convertTo(picture, CV_8U);
    return picture;
}

namespace {

long long FreeBytes(const std::string& folder) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
}

bool IsTmpfs(const std::string& folder) {
    struct statfs info {};
    constexpr long kTmpfsMagic = 0x01021994;
    return statfs(folder.c_str(), &info) == 0 && static_cast<long>(info.f_type) == kTmpfsMagic;
}

std::string PickRoot(long long bytesNeeded) {
    if (const char* chosen = std::getenv("LUMISIGN_BENCH_DIR"); chosen != nullptr && *chosen) {
        return chosen;
    }
    // Memory-backed, so the numbers measure the code rather than the disk.
    if (fs::is_directory("/dev/shm") && FreeBytes("/dev/shm") > 2 * bytesNeeded) {
        return "/dev/shm";
    }
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    return error ? std::string("/tmp") : temp.string();
}

}  // namespace

BenchFolder::BenchFolder(long long bytesNeeded) {
    const std::string root = PickRoot(bytesNeeded);
    std::string pattern = root + "/lumisign-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    path_ = pattern;
    description_ = root + (IsTmpfs(root) ? " (tmpfs, in memory)" : " (disk)");
}

BenchFolder::~BenchFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

std::string ImageName(int megapixels, bool colour) {
    return std::string(colour ? "colour_" : "grey_") + std::to_string(megapixels) + "mp";
}

}  // namespace lumisign::bench
