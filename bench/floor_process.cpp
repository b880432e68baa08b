// lumisign_floor INPUT [OUTPUT]: loads an image as stored and, given OUTPUT,
// saves it there. The least that any tool must do with the file, as a whole
// process whose peak memory the watermarking tool is measured against.
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "Usage: lumisign_floor INPUT [OUTPUT]\n");
        return 2;
    }
    try {
        const cv::Mat image = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
        if (image.empty()) {
            std::fprintf(stderr, "lumisign_floor: cannot load %s\n", argv[1]);
            return 1;
        }
        if (argc == 3 && !cv::imwrite(argv[2], image)) {
            std::fprintf(stderr, "lumisign_floor: cannot save %s\n", argv[2]);
            return 1;
        }
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "lumisign_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
