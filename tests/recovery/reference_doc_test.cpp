// The block reference written again from docs/keyed-format.md alone ("The
// reference coder": its rules, matrices and tables, the tables read from the
// document itself), held against the coder: every block of random samples
// and of a photo must give the same bytes, so the document is enough to
// compute a reference.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery {
namespace {

// Computes the packed reference bits of an 8x8 block with plain, unoptimised arithmetic and
// compares them with what EncodeReference writes. The field list is parsed from the document's
// text first; each Field picks one coefficient of one plane, with its width in bits and its
// quantiser step. Reference then turns the samples into planes, transforms them and quantises the
// coefficients field by field. The order of the list is the order of the bits in the output, so
// parsing must keep it.
struct Field {
    int plane;  // 0 Y, 1 Cb, 2 Cr
    int index;
    int bits;
    std::int64_t step;
};

// A file that can't be opened yields an empty string, which the test asserts against before
// parsing.
std::string Document() {
    std::ifstream in(std::string(LUMISIGN_CORPUS_DIR) + "/../../docs/keyed-format.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fields listed after a line that starts with heading.
std::vector<Field> FieldsAfter(const std::string& document, const std::string& heading) {
    const std::size_t at = document.find(heading);
    if (at == std::string::npos) {
        return {};
    }
    // The list spans two paragraphs, the heading's own and the one after it, so the search skips
    // the first blank line and stops at the second.
    const std::size_t end = document.find("\n\n", document.find("\n\n", at) + 2);
    const std::string list = document.substr(at, end - at);
    // Each field is `plane k bits step` between backticks.
    std::vector<Field> fields;
    for (std::size_t open = list.find('`'); open != std::string::npos;
         open = list.find('`', open + 1)) {
        const std::size_t close = list.find('`', open + 1);
        if (close == std::string::npos) {
            break;
        }
        std::istringstream field(list.substr(open + 1, close - open - 1));
        std::string plane;
        Field f{};
        // Quoted text that doesn't parse as a plane name and three numbers is skipped, so other
        // code spans in these paragraphs do no harm.
        if (field >> plane >> f.index >> f.bits >> f.step &&
            (plane == "Y" || plane == "Cb" || plane == "Cr")) {
            f.plane = plane == "Y" ? 0 : plane == "Cb" ? 1 : 2;
            fields.push_back(f);
        }
        // Resume after the closing backtick, or it would be taken as the opening of the next pair.
        open = close;
    }
    return fields;
}

// floor((v + 2^(s-1)) / 2^s), for negative v too.
std::int64_t RoundShift(std::int64_t v, int s) {
    const std::int64_t t = v + (std::int64_t{1} << (s - 1));
    const std::int64_t d = std::int64_t{1} << s;
    // Division truncates towards zero, so negatives are rounded away from it by hand: v = -5, s =
    // 2 gives t = -3 and -((3 + 3) / 4) = -1, where -3 / 4 would give 0.
    return t >= 0 ? t / d : -((-t + d - 1) / d);
}

const int kT8[8][8] = {
    {64, 64, 64, 64, 64, 64, 64, 64},     {89, 75, 50, 18, -18, -50, -75, -89},
    {83, 36, -36, -83, -83, -36, 36, 83}, {75, -18, -89, -50, 50, 89, 18, -75},
    {64, -64, -64, 64, 64, -64, -64, 64}, {50, -89, 18, 75, -75, -18, 89, -50},
    {36, -83, 83, -36, -36, 83, -83, 36}, {18, -50, 75, -89, 89, -75, 50, -18},
};
// Equal to the first four columns of rows 0, 2, 4 and 6 of kT8.
const int kT4[4][4] = {
    {64, 64, 64, 64}, {83, 36, -36, -83}, {64, -64, -64, 64}, {36, -83, 83, -36}};

// The direct sum for t * p * transposed t, rounded only once at the end. Row u is the vertical
// frequency and v the horizontal, so index 0 is the block's mean, scaled: a flat 8x8 block of
// value k sums to 64 * 64 * 64 * k, and a shift of 11 leaves 128 * k.
template <int N>
std::vector<std::int64_t> Transform(const int (&t)[N][N], const std::int64_t (&p)[N][N],
                                    int shift) {
    std::vector<std::int64_t> c(N * N);
    for (int u = 0; u < N; ++u) {
        for (int v = 0; v < N; ++v) {
            std::int64_t s = 0;
            for (int m = 0; m < N; ++m) {
                for (int n = 0; n < N; ++n) {
                    s += std::int64_t{t[u][m]} * p[m][n] * t[v][n];
                }
            }
            c[static_cast<std::size_t>(u * N + v)] = RoundShift(s, shift);
        }
    }
    return c;
}

std::vector<std::uint8_t> Reference(const cv::Mat& image, int colours, int y, int x,
                                    const std::vector<Field>& fields) {
    const int channels = image.channels();
    std::int64_t luma[8][8];
    // Zeroed because the loop below accumulates into them, and because grey input never writes
    // them.
    std::int64_t blue[4][4] = {};
    std::int64_t red[4][4] = {};
    for (int m = 0; m < 8; ++m) {
        for (int n = 0; n < 8; ++n) {
            const std::uint8_t* s = image.ptr<std::uint8_t>(y + m) + (x + n) * channels;
            // The two low bits of a sample have no influence: 200 to 203 all become 202, the
            // middle of their group.
            const auto v = [&](int c) { return std::int64_t{(s[c] & 0xFC) + 2}; };
            if (colours == 1) {
                luma[m][n] = v(0) - 128;
            } else {
                const std::int64_t b = v(0), g = v(1), r = v(2);
                // The luma weights add up to 256, undone by the shift of 8; each chroma row adds
                // up to 0, so a grey pixel adds nothing to blue or red.
                luma[m][n] = RoundShift(77 * r + 150 * g + 29 * b, 8) - 128;
                blue[m / 2][n / 2] += -43 * r - 85 * g + 128 * b;
                red[m / 2][n / 2] += 128 * r - 107 * g - 21 * b;
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Each entry sums four pixels with weights scaled by 256, and 4 * 256 = 2^10, so one
            // shift both averages and unscales.
            blue[i][j] = RoundShift(blue[i][j], 10);
            red[i][j] = RoundShift(red[i][j], 10);
        }
    }
    const std::vector<std::int64_t> planes[3] = {Transform(kT8, luma, 11), Transform(kT4, blue, 10),
                                                 Transform(kT4, red, 10)};
    std::vector<bool> bits;
    for (const Field& f : fields) {
        const std::int64_t c = planes[f.plane][static_cast<std::size_t>(f.index)];
        // A field of b bits holds -h to h - 1; 4 bits give -8 to 7.
        const std::int64_t h = std::int64_t{1} << (f.bits - 1);
        const std::int64_t magnitude = c < 0 ? -c : c;
        std::int64_t n = 0;
        if (f.index == 0) {
            // Index 0 is quantised evenly, to the nearest multiple of the step.
            n = (magnitude + f.step / 2) / f.step;
        } else {
            const std::int64_t most = c < 0 ? h : h - 1;
            for (std::int64_t j = 1; j <= most; ++j) {
                // The other coefficients get levels that widen with size: the thresholds lie
                // halfway between neighbouring values of step * j * (j + 2). With step 4 they are
                // 6, 22 and 46, so magnitude 30 gives n = 2. Thresholds grow with j, so the last
                // one met wins.
                if (2 * magnitude >= f.step * (2 * j * j + 2 * j - 1)) {
                    n = j;
                }
            }
        }
        std::int64_t q = c < 0 ? -n : n;
        // Only index 0 can exceed the range here; the loop above already stops at the limit for
        // its sign.
        q = std::max(-h, std::min(h - 1, q));
        for (int b = f.bits - 1; b >= 0; --b) {
            // Adding h makes the value non-negative, and the highest bit goes first: q = -3 in 4
            // bits is 5, written 0101.
            bits.push_back(((q + h) >> b) & 1);
        }
    }
    std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) {
            // The first bit lands in the top bit of byte 0; unused bits of a last partial byte
            // stay 0.
            out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
        }
    }
    return out;
}

TEST(ReferenceFromTheDocument, EveryBlockGivesTheCodersBytes) {
    const std::string document = Document();
    ASSERT_FALSE(document.empty());
    for (const int colours : {1, 3}) {
        SCOPED_TRACE(colours);
        const std::vector<Field> fields = FieldsAfter(
            document, colours == 1 ? "Grey (32 bits), fields" : "Colour (192 bits), fields");
        std::size_t total = 0;
        for (const Field& f : fields) {
            total += static_cast<std::size_t>(f.bits);
        }
        // Catches a heading that wasn't found or a field that didn't parse, either of which would
        // leave the total short.
        ASSERT_EQ(total, 8 * ReferenceBytes(colours));
        // Random samples (every value, large coefficients) and a photo.
        cv::Mat noise(64, 64, CV_8UC(colours));
        // The upper bound is exclusive, so samples cover 0 to 255.
        cv::randu(noise, 0, 256);
        const cv::Mat photo = cv::imread(std::string(LUMISIGN_CORPUS_DIR) + "/photos/fruits.png",
                                         colours == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty());
        for (const cv::Mat* image : {static_cast<const cv::Mat*>(&noise), &photo}) {
            // Only whole blocks are compared, since both coders read 8x8 samples from (y, x).
            for (int y = 0; y + 8 <= image->rows; y += 8) {
                for (int x = 0; x + 8 <= image->cols; x += 8) {
                    std::vector<std::uint8_t> coded(ReferenceBytes(colours));
                    EncodeReference(*image, colours, y, x, coded.data());
                    ASSERT_EQ(Reference(*image, colours, y, x, fields), coded)
                        << "block at (" << y << ", " << x << ")";
                }
            }
        }
    }
}

}  // namespace
}  // namespace lumisign::recovery
