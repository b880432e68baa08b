// lumisign_floor [--png-compression LEVEL] INPUT [OUTPUT]: loads an image as
// stored and, given OUTPUT, saves it there. The least that any tool must do
// with the file, as a whole process whose time and peak memory the
// watermarking tool is measured against. Without --png-compression a PNG is
// saved with OpenCV's defaults (zlib level 1, Z_RLE, the Sub filter); with it,
// OpenCV takes that zlib level with the default strategy and libpng's
// adaptive filters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
    std::vector<int> params;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--png-compression") == 0) {
        params = {cv::IMWRITE_PNG_COMPRESSION, std::atoi(argv[2])};
        first = 3;
    }
    const int files = argc - first;
    if (files != 1 && files != 2) {
        std::fprintf(stderr, "Usage: lumisign_floor [--png-compression LEVEL] INPUT [OUTPUT]\n");
        return 2;
    }
    const char* input = argv[first];
    try {
        const cv::Mat image = cv::imread(input, cv::IMREAD_UNCHANGED);
        if (image.empty()) {
            std::fprintf(stderr, "lumisign_floor: cannot load %s\n", input);
            return 1;
        }
        if (files == 2 && !cv::imwrite(argv[first + 1], image, params)) {
            std::fprintf(stderr, "lumisign_floor: cannot save %s\n", argv[first + 1]);
            return 1;
        }
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "lumisign_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
