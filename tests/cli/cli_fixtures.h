// Test images and JSON reports for the process tests of lumisign-cli.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/mini_json.h"
#include "support/temp_dir.h"

namespace lumisign::test {

// A noisy picture (fixed seed), so that every block has a code of its own.
inline std::string MakeTexturedImage(const std::string& path, int channels, int width = 64,
                                     int height = 48) {
    cv::Mat image(height, width, channels == 1 ? CV_8UC1 : CV_8UC3);
    cv::RNG rng(20240611);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    EXPECT_TRUE(cv::imwrite(path, image)) << path;
    return path;
}

// Arguments of the form "@/name" stand for the file name inside dir.
inline std::vector<std::string> ResolvePaths(const TempDir& dir,
                                             const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        out.push_back(arg.rfind("@/", 0) == 0 ? dir.file(arg.substr(2)) : arg);
    }
    return out;
}

// stdout must be exactly one JSON object.
inline Json ParseReport(const std::string& out) {
    Json report;
    EXPECT_TRUE(JsonReader::Parse(out, &report)) << "not one JSON value: " << out;
    EXPECT_EQ(report.kind, Json::Kind::Object) << out;
    return report;
}

// The lines of printed text, without their line breaks.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline testing::AssertionResult HasText(const std::string& printed, const std::string& part) {
    if (printed.find(part) != std::string::npos) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "\"" << part << "\" not in: " << printed;
}

}  // namespace lumisign::test
