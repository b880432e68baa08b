// A batch's summary and exit status, the one home every batch runner asks.
#include "request/batch_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumisign {
namespace {

struct Image {
    int status;
    Verdict verdict;
    long long unprotected;
    // What its verdict came with (VerdictCaveat); null: none or not known.
    const char* caveat = nullptr;
};

const char* const kDefaultAuthentic = VerdictCaveat(SchemeKind::Default, Verdict::Authentic);
const char* const kKeyedAuthentic = VerdictCaveat(SchemeKind::Keyed, Verdict::Authentic);

struct SummaryCase {
    const char* name;
    BatchKind kind;
    std::vector<Image> images;
    std::vector<std::string> lines;
    int exit;
};

const SummaryCase kCases[] = {
    {"none found", BatchKind::Detect, {}, {"0 images: 0 authentic, 0 with findings, 0 failed"}, 2},
    {"all authentic",
     BatchKind::Detect,
     {{0, Verdict::Authentic, 0}, {0, Verdict::Authentic, 0}},
     {"2 images: 2 authentic, 0 with findings, 0 failed"},
     0},
    {"findings, a keyed image and strips",
     BatchKind::Detect,
     {{1, Verdict::NeedsKey, 64}, {1, Verdict::Altered, 12}, {0, Verdict::Authentic, 1}},
     {"3 images: 1 authentic, 2 with findings, 0 failed",
      "1 image carries a keyed watermark; check with --key KEYFILE",
      "2 images have pixels outside every checked block (13 pixels in all); changes there "
      "cannot be found"},
     1},
    // Pixels of an image whose blocks were not checked are not a finding of
    // their own: its verdict says so.
    {"unchecked verdicts' pixels",
     BatchKind::Detect,
     {{1, Verdict::NoWatermarkForKey, 4096},
      {1, Verdict::NoWatermark, 9},
      {1, Verdict::Unprotected, 63}},
     {"3 images: 0 authentic, 3 with findings, 0 failed"},
     1},
    // A crop or a resize of a keyed image checks its blocks: what they no
    // longer cover is a finding like a default strip.
    {"a resize's unchecked pixels",
     BatchKind::Detect,
     {{1, Verdict::ResizedOrCropped, 40}},
     {"1 image: 0 authentic, 1 with findings, 0 failed",
      "1 image has pixels outside every checked block (40 pixels in all); changes there "
      "cannot be found"},
     1},
    {"a failure wins",
     BatchKind::Detect,
     {{0, Verdict::Authentic, 0}, {1, Verdict::Altered, 0}, {2, Verdict::NotChecked, 0}},
     {"3 images: 1 authentic, 1 with findings, 1 failed"},
     2},
    // What the default scheme cannot see, said once for all its authentic
    // images, first; the keyed scheme's authentic images need no such line.
    {"the default scheme's authentic images",
     BatchKind::Detect,
     {{0, Verdict::Authentic, 0, kDefaultAuthentic},
      {1, Verdict::Altered, 0},
      {0, Verdict::Authentic, 0, kDefaultAuthentic}},
     {kDefaultSchemeBlindSpot, "3 images: 2 authentic, 1 with findings, 0 failed"},
     1},
    {"the keyed scheme's authentic images",
     BatchKind::Detect,
     {{0, Verdict::Authentic, 0, kKeyedAuthentic}, {1, Verdict::Altered, 0}},
     {"2 images: 1 authentic, 1 with findings, 0 failed"},
     1},
    {"embedding",
     BatchKind::Embed,
     {{0, Verdict::NotChecked, 0}, {2, Verdict::NotChecked, 0}},
     {"2 images: 1 watermarked, 1 failed"},
     2},
    {"one image",
     BatchKind::Embed,
     {{0, Verdict::NotChecked, 0}},
     {"1 image: 1 watermarked, 0 failed"},
     0},
};

TEST(BatchSummary, LinesAndExitStatusForEachMixOfOutcomes) {
    for (const SummaryCase& c : kCases) {
        SCOPED_TRACE(c.name);
        BatchSummary summary(c.kind);
        for (const Image& image : c.images) {
            summary.Add(image.status, image.verdict, image.unprotected, image.caveat);
        }
        EXPECT_EQ(summary.Lines(), c.lines);
        EXPECT_EQ(summary.ExitStatus(), c.exit);
        EXPECT_EQ(summary.images(), c.images.size());
    }
}

// The one rule a single check and a batch both say the blind spot by.
TEST(BatchSummary, OnlyTheDefaultSchemesAuthenticVerdictHasACaveat) {
    for (const SchemeKind scheme : {SchemeKind::Default, SchemeKind::Keyed}) {
        for (const Verdict verdict : {Verdict::NotChecked, Verdict::Authentic, Verdict::Altered,
                                      Verdict::NoWatermark, Verdict::NeedsKey, Verdict::Unprotected,
                                      Verdict::ResizedOrCropped, Verdict::NoWatermarkForKey}) {
            const bool said = scheme == SchemeKind::Default && verdict == Verdict::Authentic;
            EXPECT_EQ(VerdictCaveat(scheme, verdict), said ? kDefaultSchemeBlindSpot : nullptr)
                << SchemeName(scheme) << " " << static_cast<int>(verdict);
        }
        SchemeKind named = scheme == SchemeKind::Default ? SchemeKind::Keyed : SchemeKind::Default;
        EXPECT_TRUE(SchemeNamed(SchemeName(scheme), &named));
        EXPECT_EQ(named, scheme);
    }
    SchemeKind untouched = SchemeKind::Keyed;
    EXPECT_FALSE(SchemeNamed(nullptr, &untouched));
    EXPECT_FALSE(SchemeNamed("Default", &untouched));
    EXPECT_EQ(untouched, SchemeKind::Keyed);
}

TEST(BatchSummary, BlocksAreCheckedForTheVerdictsThatJudgeBlocks) {
    const struct {
        Verdict verdict;
        bool checked;
    } cases[] = {
        {Verdict::Authentic, true},          {Verdict::Altered, true},
        {Verdict::ResizedOrCropped, true},   {Verdict::NoWatermark, false},
        {Verdict::NeedsKey, false},          {Verdict::Unprotected, false},
        {Verdict::NoWatermarkForKey, false}, {Verdict::NotChecked, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BlocksWereChecked(c.verdict), c.checked) << VerdictName(c.verdict);
    }
}

TEST(BatchSummary, VerdictsByTheirJsonNames) {
    for (const Verdict verdict :
         {Verdict::Authentic, Verdict::Altered, Verdict::NoWatermark, Verdict::NeedsKey,
          Verdict::Unprotected, Verdict::ResizedOrCropped, Verdict::NoWatermarkForKey}) {
        EXPECT_EQ(VerdictNamed(VerdictName(verdict)), verdict);
    }
    EXPECT_EQ(VerdictNamed(nullptr), Verdict::NotChecked);
    EXPECT_EQ(VerdictNamed("Authentic"), Verdict::NotChecked);
}

}  // namespace
}  // namespace lumisign
