// lumisign_bench_image WIDTH HEIGHT CHANNELS OUTPUT...: writes the benchmark's
// textured test pictures (bench_images.h), one per OUTPUT with seeds 1, 2, ...,
// in the format its extension names, saved by OpenCV with its default settings.
// lumisign_bench_image --photo PHOTO WIDTH HEIGHT OUTPUT: the colour photo
// enlarged to that size with a sensor's grain (bench_images.h GrainyPhoto).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

#include "bench/bench_images.h"

int Photo(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "Usage: lumisign_bench_image --photo PHOTO WIDTH HEIGHT OUTPUT\n");
        return 2;
    }
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    try {
        const cv::Mat photo = cv::imread(argv[2], cv::IMREAD_COLOR);
        if (photo.empty() || width <= 0 || height <= 0) {
            std::fprintf(stderr, "lumisign_bench_image: cannot read %s or bad size\n", argv[2]);
            return 2;
        }
        if (!cv::imwrite(argv[5], lumisign::bench::GrainyPhoto(photo, height, width, 1))) {
            std::fprintf(stderr, "lumisign_bench_image: cannot save %s\n", argv[5]);
            return 1;
        }
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "lumisign_bench_image: %s\n", e.what());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--photo") == 0) {
        return Photo(argc, argv);
    }
    if (argc < 5) {
        std::fprintf(stderr, "Usage: lumisign_bench_image WIDTH HEIGHT CHANNELS OUTPUT...\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int channels = std::atoi(argv[3]);
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3)) {
        std::fprintf(stderr, "lumisign_bench_image: bad size or channel count\n");
        return 2;
    }
    try {
        for (int i = 4; i < argc; ++i) {
            const cv::Mat picture =
                lumisign::bench::MakeTexture(height, width, channels, static_cast<unsigned>(i - 3));
            if (!cv::imwrite(argv[i], picture)) {
                std::fprintf(stderr, "lumisign_bench_image: cannot save %s\n", argv[i]);
                return 1;
            }
        }
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "lumisign_bench_image: %s\n", e.what());
        return 1;
    }
    return 0;
}
