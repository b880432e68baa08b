// Arbitrary samples as an image, checked under a fixed key: the header search
// (grid votes, identifier votes, part votes, every candidate transform) and
// the block checks must hold together whatever they find, and the keyless
// test must not fail on any image. Seeded with images signed under the key,
// so mutations start from real headers, carriers and locators.
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "engine/keyed/keyed_scheme.h"
#include "fuzz/keyed_v2_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumisign;
    static const keyed::SecretKey key = fuzz::KeyedFuzzKey();
    const cv::Mat image = fuzz::SearchImage(data, size);
    if (image.empty()) {
        return 0;
    }
    const keyed::KeyedReport report = keyed::KeyedVerify(image, key);
    fuzz::CheckReport(image, report);
    // Deterministic: the same pixels give the same report.
    const keyed::KeyedReport again = keyed::KeyedVerify(image, key);
    fuzz::Require(again.verdict == report.verdict && again.failed == report.failed &&
                  again.message == report.message &&
                  again.unverified_pixels == report.unverified_pixels);
    static_cast<void>(keyed::CarriesKeyedHeader(image, false));
    static_cast<void>(keyed::CarriesKeyedHeader(image, true));
    return 0;
}
