// The test vectors of docs/signed-format.md: a key pair from a fixed seed,
// a fixed identifier, time and message, and pictures from a formula; the
// signed samples' SHA-256 pins every bit of the format, and each vector
// checks authentic with its message.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/image_bands.h"
#include "engine/signed/signed_checking.h"
#include "engine/signed/signed_marking.h"
#include "engine/signed/signing_keys.h"
#include "image/band_io.h"

namespace lumisign::signed_scheme {
namespace {

struct VectorKey {
    signed_keys::PublicSigningKey pub;
    signed_keys::SecretSigningKey secret;
};

// Seed bytes 00 01 .. 1f, key ID a0 a1 .. a7.
VectorKey FixedKey() {
    EXPECT_GE(sodium_init(), 0);
    VectorKey key;
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t b = 0; b < seed.size(); ++b) {
        seed[b] = static_cast<std::uint8_t>(b);
    }
    crypto_sign_seed_keypair(key.pub.key.data(), key.secret.key.data(), seed.data());
    for (std::size_t b = 0; b < key.pub.id.size(); ++b) {
        key.pub.id[b] = static_cast<std::uint8_t>(0xa0 + b);
    }
    key.secret.id = key.pub.id;
    return key;
}

// Sample c of pixel (y, x): (7y + 13x + 50c + (xy mod 11)) mod 256 for the
// colours, (x + 2y) mod 256 for alpha (the fourth channel).
cv::Mat Formula(int rows, int cols, int channels) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = image.ptr<std::uint8_t>(y);
        for (int x = 0; x < cols; ++x) {
            for (int c = 0; c < channels; ++c) {
                row[x * channels + c] = static_cast<std::uint8_t>(
                    c == 3 ? x + 2 * y : 7 * y + 13 * x + 50 * c + (x * y) % 11);
            }
        }
    }
    return image;
}

std::string Sha256(const cv::Mat& image) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (int y = 0; y < image.rows; ++y) {
        crypto_hash_sha256_update(&state, image.ptr<std::uint8_t>(y),
                                  static_cast<unsigned long long>(image.cols) * image.channels());
    }
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    std::string hex;
    for (std::uint8_t b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

struct Vector {
    int rows;
    int cols;
    int channels;
    const char* sha256;
};

class SignedVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(SignedVectors, SignToTheDocumentsBytesAndCheckAuthentic) {
    const Vector v = GetParam();
    const VectorKey key = FixedKey();
    const std::string text = "Lumisign signed v1";
    const std::vector<std::uint8_t> message(text.begin(), text.end());
    ImageId id{};
    for (std::size_t b = 0; b < id.size(); ++b) {
        id[b] = static_cast<std::uint8_t>(0xb0 + b);
    }
    SignOptions options;
    options.fixedId = &id;
    options.signedAt = 1700000000;
    const cv::Mat picture = Formula(v.rows, v.cols, v.channels);
    cv::Mat out(picture.size(), picture.type());
    const std::unique_ptr<ImageBands> bands = PixelBands(picture, true);
    std::unique_ptr<BandWriter> writer;
    EmbedReport report;
    ASSERT_EQ(SignBands(
                  bands.get(),
                  [&]() -> BandWriter* {
                      writer = PixelBandWriter(out, true);
                      return writer.get();
                  },
                  message, key.secret, {}, options, &report),
              kEmbedOk)
        << report.fault.detail();
    EXPECT_EQ(Sha256(out), v.sha256);

    SignedReport checked;
    DetectReport detect;
    const std::unique_ptr<ImageBands> again = PixelBands(out, true);
    EXPECT_EQ(CheckSignedBands(again.get(), {key.pub}, &checked, &detect), kDetectOk);
    EXPECT_EQ(checked.verdict, SignedVerdict::kAuthentic);
    EXPECT_EQ(std::string(checked.message.begin(), checked.message.end()), text);
}

INSTANTIATE_TEST_SUITE_P(
    Document, SignedVectors,
    ::testing::Values(
        Vector{67, 517, 1, "48fb5d901b89696d2c4f136054929a4759985096852a2461ee670f16a196ad62"},
        Vector{67, 517, 3, "e549c9fea48d8c870cb7a6364f3fd4779009995426c16af1cd9b709a4e6d9a1f"},
        Vector{67, 517, 4, "4ae962603119048d8443ad0732cec47719b2072f233338eae626be190273cfb8"},
        Vector{2100, 2100, 1, "a995689f72dc5b3b562c13e13c389ef1964e4c904d62abef5ba928406402a00d"}));

}  // namespace
}  // namespace lumisign::signed_scheme
