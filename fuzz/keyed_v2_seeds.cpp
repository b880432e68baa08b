// Writes seed inputs for the keyed version 2 fuzzers, signed under their key:
//   keyed_v2_seeds EDIT_DIR SEARCH_DIR
// The search fuzzer gets whole signed images (grey, grey with alpha, colour,
// colour with alpha), a cropped one, a shifted one and a collage of two; the
// edit fuzzer gets one input for each kind of edit.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/keyed/keyed_scheme.h"
#include "fuzz/keyed_v2_fuzz.h"

namespace {

using namespace lumisign;

// Returns true only when every byte went out and the file closed without error. An existing file
// of that name is overwritten.
bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "keyed_v2_seeds: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands left of && so that the file is closed even after a short write. Buffered bytes
    // may reach the disk only here, so a full disk can first show up as a failing close.
    return std::fclose(file) == 0 && ok;
}

// Signs one generated picture with the message "seed N"; the byte is promoted to int, so 11 gives
// "seed 11" and not a control character. On failure it prints the reason and returns an empty Mat,
// which main must test for before cutting or copying from it.
cv::Mat SignedPicture(int rows, int cols, int channels, int kind, std::uint8_t seed) {
    static const keyed::SecretKey key = fuzz::KeyedFuzzKey();
    const std::string text = "seed " + std::to_string(seed);
    const keyed::KeyedEmbedResult result =
        keyed::KeyedEmbed(fuzz::SeedPicture(rows, cols, channels, kind, seed),
                          std::vector<std::uint8_t>(text.begin(), text.end()), key);
    if (result.status != keyed::KeyedStatus::kOk) {
        std::fprintf(stderr, "keyed_v2_seeds: %dx%d: %s\n", rows, cols, result.detail.c_str());
        return cv::Mat();
    }
    return result.image;
}

// An edit input: the picture, its message, then the edits' bytes.
std::vector<std::uint8_t> EditInput(int rows, int cols, int channels, int kind, std::uint8_t seed,
                                    const std::string& message,
                                    const std::vector<std::uint8_t>& edits) {
    // Five header bytes. Sides are stored as their excess over kEditMinSide, so they must lie 0 to
    // 255 above it. Kind 2 with 2 channels packs to 2 << 2 | 1 = 9. The message length is stored
    // less one, so "hello" gives 4 and an empty message cannot be expressed.
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(rows - fuzz::kEditMinSide),
                                       static_cast<std::uint8_t>(cols - fuzz::kEditMinSide),
                                       static_cast<std::uint8_t>(kind << 2 | (channels - 1)), seed,
                                       static_cast<std::uint8_t>(message.size() - 1)};
    bytes.insert(bytes.end(), message.begin(), message.end());
    bytes.insert(bytes.end(), edits.begin(), edits.end());
    return bytes;
}

std::uint8_t Op(fuzz::EditOp op) {
    return static_cast<std::uint8_t>(op);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: keyed_v2_seeds EDIT_DIR SEARCH_DIR\n");
        return 2;
    }
    const std::string edits = argv[1];
    const std::string search = argv[2];
    // &= does not short-circuit, so one failed file still lets the later ones be written; the exit
    // code then tells of it.
    bool ok = true;

    using fuzz::EditOp;
    ok &= Write(edits + "/untouched", EditInput(64, 64, 1, 0, 1, "hello", {}));
    ok &= Write(edits + "/flip", EditInput(67, 83, 3, 0, 2, "a colour image",
                                           {Op(EditOp::kFlip), 0x01, 0x40, 0x01}));
    ok &= Write(edits + "/paint", EditInput(96, 96, 2, 2, 3, "grey and alpha",
                                            {Op(EditOp::kPaint), 20, 30, 9, 9, 200}));
    // Edits are simply laid end to end: this input holds two crops, each an op byte and two
    // operand bytes.
    ok &= Write(
        edits + "/crop-top-left",
        EditInput(80, 80, 4, 0, 4, "rgba", {Op(EditOp::kCrop), 0, 2, Op(EditOp::kCrop), 2, 10}));
    ok &= Write(
        edits + "/crop-bottom-right",
        EditInput(90, 72, 3, 1, 5, "flat", {Op(EditOp::kCrop), 1, 9, Op(EditOp::kCrop), 3, 17}));
    ok &= Write(edits + "/shift",
                EditInput(64, 64, 1, 2, 6, "moved", {Op(EditOp::kShift), 16 + 8, 16 + 3, 0}));
    ok &= Write(edits + "/paste-in-place",
                EditInput(72, 72, 3, 0, 7, "collage", {Op(EditOp::kPaste), 5, 16, 0, 31, 39, 1}));
    ok &= Write(edits + "/paste-elsewhere",
                EditInput(72, 88, 4, 0, 8, "moved piece",
                          {Op(EditOp::kPaste), 9, 8, 8, 15, 15, 0, 40, 24}));

    const cv::Mat grey = SignedPicture(64, 64, 1, 0, 11);
    const cv::Mat greyAlpha = SignedPicture(72, 96, 2, 2, 12);
    const cv::Mat colour = SignedPicture(67, 83, 3, 0, 13);
    const cv::Mat rgba = SignedPicture(96, 96, 4, 1, 14);
    // Same size and type as grey, so that its columns fit the collage, but with its own picture
    // and message.
    const cv::Mat other = SignedPicture(64, 64, 1, 2, 15);
    // Checked before any search seed is written, because taking a rectangle of an empty Mat would
    // throw. The edit seeds are already on disk by then.
    if (grey.empty() || greyAlpha.empty() || colour.empty() || rgba.empty() || other.empty()) {
        return 1;
    }
    ok &= Write(search + "/grey", fuzz::SearchInput(grey));
    ok &= Write(search + "/grey-alpha", fuzz::SearchInput(greyAlpha));
    ok &= Write(search + "/colour", fuzz::SearchInput(colour));
    ok &= Write(search + "/rgba", fuzz::SearchInput(rgba));
    // Cut from the top and left, so the grid must be searched for.
    ok &= Write(search + "/colour-cropped",
                fuzz::SearchInput(colour(cv::Rect(5, 3, colour.cols - 5, colour.rows - 3))));
    // Zeroed first, since the copy leaves the top 2 rows and left 3 columns uncovered and their
    // bytes would otherwise be indeterminate.
    cv::Mat shifted(grey.size(), grey.type(), cv::Scalar::all(0));
    // The two rectangles must match in size: copyTo would otherwise allocate a new buffer for the
    // temporary view and leave shifted black.
    grey(cv::Rect(0, 0, grey.cols - 3, grey.rows - 2))
        .copyTo(shifted(cv::Rect(3, 2, grey.cols - 3, grey.rows - 2)));
    ok &= Write(search + "/grey-shifted", fuzz::SearchInput(shifted));
    cv::Mat collage = grey.clone();
    // Columns 32 to 63 come from the other image. 32 is a multiple of the 8 pixel block side.
    other(cv::Rect(32, 0, 32, 64)).copyTo(collage(cv::Rect(32, 0, 32, 64)));
    ok &= Write(search + "/grey-collage", fuzz::SearchInput(collage));
    return ok ? 0 : 1;
}
