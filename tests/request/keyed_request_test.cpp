#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "request/result_texts.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

// 64 full blocks: room for the keyed headers and a short message.
constexpr int kRows = 64;
constexpr int kCols = 64;
// 64 hex digits, the full length of a key. It only serves to build malformed key files; the
// working keys come from NewKey.
constexpr char kHexKey[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class KeyedRequestTest : public ::testing::Test {
  protected:
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    // A failed generation is therefore recorded, and the test runs on with the path.
    std::string NewKey(const std::string& name) {
        const std::string path = dir_.file(name);
        EXPECT_EQ(keyed::GenerateKeyFile(path).status, keyed::KeyFileStatus::kOk);
        return path;
    }
    // Writes the input image as a side effect but does not embed. Input and output have different
    // names (m.in.bmp, m.bmp), so a test can tell whether an output appeared; a second call with
    // the same name overwrites the input.
    EmbedRequest EmbedWith(const std::string& name, int channels, const std::string& key) {
        EmbedRequest request;
        request.input = dir_.file(name + ".in.bmp");
        test::WriteBmp(request.input, test::TexturedImage(kRows, kCols, channels, 5));
        request.output = dir_.file(name + ".bmp");
        request.text = "Hello, 水印";
        request.keyFile = key;
        return request;
    }
    // A keyed image of the given channels, signed with key.
    std::string Signed(const std::string& name, int channels, const std::string& key) {
        // Embeds at once and returns only the path, so a caller that needs the outcome of
        // embedding uses EmbedWith and Embed instead.
        const EmbedRequest request = EmbedWith(name, channels, key);
        const EmbedOutcome outcome = Embed(request);
        EXPECT_TRUE(outcome.ok) << outcome.text << outcome.fault.detail();
        return request.output;
    }
    static DetectRequest DetectWith(const std::string& image, const std::string& key) {
        DetectRequest request;
        request.image = image;
        request.keyFile = key;
        return request;
    }

    // gtest constructs a new fixture for each test, so files of the same name in different tests
    // do not meet.
    TempDir dir_;
    test::PreviewRecorder previews_;
};

// A key file named beside key bytes is the key used, for embedding and
// checking alike; the bytes alone are used when no file is named.
// A JPEG keeps no keyed watermark, whichever key is tried: the request says
// so by its reason, not by blaming the key. The same pixels as a BMP stay
// plainly unsigned.
TEST_F(KeyedRequestTest, AJpegIsALossyReencodeNotAWrongKey) {
    const std::string key = NewKey("k.key");
    const cv::Mat marked = cv::imread(Signed("s", 3, key), cv::IMREAD_COLOR);
    ASSERT_FALSE(marked.empty());
    const std::string jpeg = dir_.file("s.jpg");
    ASSERT_TRUE(cv::imwrite(jpeg, marked, {cv::IMWRITE_JPEG_QUALITY, 95}));
    DetectRequest asked = DetectWith(jpeg, key);
    AsProgram(&asked);  // the dialog takes BMP files alone
    const DetectOutcome lossy = Detect(asked);
    EXPECT_EQ(lossy.verdict, Verdict::NoWatermarkForKey);
    EXPECT_EQ(lossy.reason, VerdictReason::LossyReencode);
    EXPECT_EQ(lossy.verdictDetail, kLossyKeyedDetail);

    const std::string plain = dir_.file("plain.bmp");
    test::WriteBmp(plain, test::TexturedImage(kRows, kCols, 3, 9));
    const DetectOutcome unsigned_ = Detect(DetectWith(plain, key));
    EXPECT_EQ(unsigned_.verdict, Verdict::NoWatermarkForKey);
    EXPECT_NE(unsigned_.reason, VerdictReason::LossyReencode);
}

TEST_F(KeyedRequestTest, AKeyFileWinsOverKeyBytes) {
    const std::string fileKeyPath = NewKey("file.key");
    keyed::SecretKey fileKey;
    ASSERT_EQ(keyed::ReadKeyFile(fileKeyPath, &fileKey).status, keyed::KeyFileStatus::kOk);
    std::array<std::uint8_t, keyed::kKeyBytes> otherBytes{};
    otherBytes.fill(0x5a);
    const keyed::SecretKey otherKey(otherBytes);

    EmbedRequest embed = EmbedWith("both", 3, fileKeyPath);
    embed.key = &otherKey;
    ASSERT_TRUE(Embed(embed).ok);

    struct Case {
        const char* name;
        std::string file;
        const keyed::SecretKey* bytes;
        Verdict verdict;
    } const cases[] = {
        {"file and other bytes", fileKeyPath, &otherKey, Verdict::Authentic},
        {"file alone", fileKeyPath, nullptr, Verdict::Authentic},
        {"the file's key as bytes", "", &fileKey, Verdict::Authentic},
        {"other bytes alone", "", &otherKey, Verdict::NoWatermarkForKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectRequest request = DetectWith(embed.output, c.file);
        request.key = c.bytes;
        const DetectOutcome outcome = Detect(request);
        EXPECT_EQ(outcome.scheme, SchemeKind::Keyed);
        EXPECT_EQ(outcome.verdict, c.verdict) << outcome.verdictDetail;
    }
}

// The recovery payload and restoring are the keyed scheme's: asked without
// a key, the request refuses and writes nothing.
TEST_F(KeyedRequestTest, RecoveryAndRestoreWithoutAKeyAreRefused) {
    EmbedRequest embed = EmbedWith("nokey", 3, "");
    embed.recover = true;
    const EmbedOutcome embedded = Embed(embed);
    EXPECT_FALSE(embedded.ok);
    EXPECT_EQ(embedded.error, ErrorCode::Incomplete);
    EXPECT_EQ(embedded.fault.detail(), "the recovery payload needs a key\n");
    EXPECT_FALSE(test::FileExists(embed.output));

    cv::Mat out(kRows, kCols, CV_8UC3);
    const EmbedOutcome pixels = EmbedPixelsInBands(test::TexturedImage(kRows, kCols, 3, 5), true,
                                                   out, "hi", nullptr, ColumnParityScheme(), true);
    EXPECT_EQ(pixels.error, ErrorCode::Incomplete);

    embed.recover = false;
    ASSERT_TRUE(Embed(embed).ok);
    DetectRequest detect = DetectWith(embed.output, "");
    detect.restoreFile = dir_.file("restored.bmp");
    const DetectOutcome checked = Detect(detect);
    EXPECT_EQ(checked.error, ErrorCode::Incomplete);
    EXPECT_EQ(checked.fault.detail(), "restoring needs the image's key\n");
    EXPECT_FALSE(test::FileExists(detect.restoreFile));
}

TEST_F(KeyedRequestTest, RoundTripIsAuthentic) {
    const std::string key = NewKey("k.key");
    // Grey and colour in turn. Both rounds use the name "m", so the second overwrites the first
    // one's files.
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const EmbedRequest request = EmbedWith("m", channels, key);
        const EmbedOutcome embedded = Embed(request);
        ASSERT_TRUE(embedded.ok) << embedded.fault.detail();
        EXPECT_EQ(embedded.stage, Stage::Engine);
        EXPECT_EQ(embedded.result, kEmbedOk);
        EXPECT_FALSE(embedded.keyShared);
        EXPECT_EQ(embedded.imageWidth, kCols);
        EXPECT_EQ(embedded.imageHeight, kRows);
        // KeyedCapacity counts bytes while the outcome reports bits, hence the factor of 8.
        EXPECT_EQ(embedded.capacityBits,
                  static_cast<long long>(keyed::KeyedCapacity(kRows, kCols)) * 8);

        const DetectOutcome outcome = Detect(DetectWith(request.output, key));
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.result, kDetectOk);
        EXPECT_EQ(outcome.scheme, SchemeKind::Keyed);
        EXPECT_EQ(outcome.verdict, Verdict::Authentic);
        EXPECT_TRUE(outcome.messageAuthentic);
        EXPECT_EQ(outcome.verdictDetail, "");
        EXPECT_TRUE(outcome.verified);
        // 64 / 8 gives 8 rows of blocks, and the same number of columns.
        EXPECT_EQ(outcome.blockRows, kRows / 8);
        EXPECT_EQ(outcome.blockCols, kCols / 8);
        EXPECT_TRUE(outcome.altered.empty());
        EXPECT_EQ(outcome.messageText, "Hello, 水印");
        // One entry per bit: the 13 UTF-8 bytes of this message give 104.
        EXPECT_EQ(outcome.messageBits.size(), outcome.messageBytes.size() * 8);
        // The default scheme finds no watermark of its own there.
        const DetectOutcome unkeyed = Detect(DetectWith(request.output, ""));
        EXPECT_EQ(unkeyed.scheme, SchemeKind::Default);
        EXPECT_FALSE(unkeyed.messageAuthentic);
        // Only Authentic is ruled out; which other verdict the default scheme reaches is left
        // open.
        EXPECT_NE(unkeyed.verdict, Verdict::Authentic);
    }
}

TEST_F(KeyedRequestTest, MessageGoesToTheMessageFile) {
    const std::string key = NewKey("k.key");
    DetectRequest request = DetectWith(Signed("m", 3, key), key);
    request.destination = MessageChannel::File;
    request.messageFile = dir_.file("out.txt");
    const DetectOutcome outcome = Detect(request);
    EXPECT_TRUE(outcome.ok);
    // A successful detection also carries a stage, the last one reached, which here is writing the
    // message file.
    EXPECT_EQ(outcome.stage, Stage::MessageFile);
    EXPECT_EQ(test::ReadFileBytes(request.messageFile), outcome.messageBytes);
}

// Each row spoils the key file in one way and runs both directions with it. Embedding and
// detection must stop at the key stage with the same text, and the fault detail must name the path
// and the reason but not the digits.
TEST_F(KeyedRequestTest, BadKeyFilesFailWithoutWritingOrShowingTheKey) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* reason;
    };
    // 66 digits, two more than a key has.
    const std::string longKey = std::string("lumisign-key v1\n") + kHexKey + "ab\n";
    // 62 digits, two fewer than a key has.
    const std::string shortKey = std::string("lumisign-key v1\n") + std::string(kHexKey, 62) + "\n";
    // The length is right at 64 characters, so only the final z, which is no hex digit, can be the
    // reason for refusal.
    const std::string garbled = std::string("lumisign-key v1\n") + std::string(kHexKey, 63) + "z\n";
    const Case cases[] = {
        {"missing", nullptr, "key file is missing"},
        {"short", shortKey.c_str(), "too short"},
        {"long", longKey.c_str(), "too long"},
        {"garbled", garbled.c_str(), "not a lumisign key file"},
        {"no header", kHexKey, "not a lumisign key file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = dir_.file(std::string(c.name) + ".key");
        if (c.content != nullptr) {
            ASSERT_TRUE(test::WriteFileBytes(key, c.content));
            // Owner-only access, so that a file mode open to others plays no part and the content
            // alone is at fault.
            chmod(key.c_str(), 0600);
        }
        const EmbedRequest request = EmbedWith("m", 3, key);
        const EmbedOutcome embedded = Embed(request);
        EXPECT_FALSE(embedded.ok);
        EXPECT_EQ(embedded.stage, Stage::Key);
        // The result stays 0 because the request ended before embedding gave a code; the stage
        // tells where it stopped.
        EXPECT_EQ(embedded.result, 0);
        EXPECT_STREQ(embedded.text, kKeyFileErrorText);
        EXPECT_FALSE(test::FileExists(request.output));

        // Detection runs on the input image, since the refused embedding left no output to read.
        DetectRequest detect = DetectWith(request.input, key);
        detect.destination = MessageChannel::File;
        detect.messageFile = dir_.file("message.txt");
        const DetectOutcome detected = Detect(detect);
        EXPECT_FALSE(detected.ok);
        EXPECT_EQ(detected.stage, Stage::Key);
        EXPECT_STREQ(detected.text, kKeyFileErrorText);
        EXPECT_FALSE(test::FileExists(detect.messageFile));

        for (const std::string& fault : {embedded.fault.detail(), detected.fault.detail()}) {
            // Here key is the path of the file, not its content.
            EXPECT_NE(fault.find(key), std::string::npos) << fault;
            EXPECT_NE(fault.find(c.reason), std::string::npos) << fault;
            // The first 16 digits are enough to look for: kHexKey repeats them four times, so a
            // longer excerpt from its start would contain them too.
            EXPECT_EQ(fault.find(std::string(kHexKey, 16)), std::string::npos) << fault;
        }
    }
}

// The key file is absent throughout, so a Key stage in any of these outcomes would mean that the
// key was read too early.
TEST_F(KeyedRequestTest, RequestChecksComeBeforeTheKey) {
    EmbedRequest request = EmbedWith("m", 1, dir_.file("absent.key"));
    request.output = dir_.file("out.png");
    EXPECT_EQ(Embed(request).stage, Stage::Extension);
    // The output still ends in .png, so this also shows that a missing message is reported before
    // a wrong extension.
    request.text.clear();
    EXPECT_EQ(Embed(request).stage, Stage::Incomplete);
    // The image does not exist either, yet the mixed-case extension is what gets reported.
    EXPECT_EQ(Detect(DetectWith(dir_.file("a.Bmp"), dir_.file("absent.key"))).stage,
              Stage::Extension);
}

TEST_F(KeyedRequestTest, SharedKeyFileIsUsedAndReported) {
    const std::string key = NewKey("k.key");
    // Mode 0644 lets group and others read the key. That is reported through keyShared but does
    // not stop the request.
    ASSERT_EQ(chmod(key.c_str(), 0644), 0);
    const EmbedRequest request = EmbedWith("m", 1, key);
    const EmbedOutcome embedded = Embed(request);
    EXPECT_TRUE(embedded.ok);
    EXPECT_TRUE(embedded.keyShared);
    const DetectOutcome detected = Detect(DetectWith(request.output, key));
    EXPECT_EQ(detected.verdict, Verdict::Authentic);
    EXPECT_TRUE(detected.keyShared);
}

TEST_F(KeyedRequestTest, WrongKeyOrUnkeyedImageHasNoWatermarkForKey) {
    const std::string key = NewKey("k.key");
    const std::string other = NewKey("other.key");
    EmbedRequest plain = EmbedWith("plain", 3, "");
    ASSERT_TRUE(Embed(plain).ok);
    // The first image carries a watermark made with another key, the second one made without a
    // key. Both must give the same outcome, so a caller cannot tell the two cases apart from it.
    for (const std::string& image : {Signed("m", 3, key), plain.output}) {
        SCOPED_TRACE(image);
        const DetectOutcome outcome = Detect(DetectWith(image, other));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.result, kNoEndMarker);
        EXPECT_EQ(outcome.verdict, Verdict::NoWatermarkForKey);
        EXPECT_EQ(outcome.verdictDetail, "no keyed watermark for this key");
        EXPECT_FALSE(outcome.verified);
        EXPECT_TRUE(outcome.altered.empty());
        EXPECT_FALSE(outcome.messageAuthentic);
    }
}

TEST_F(KeyedRequestTest, AlteredBlockIsLocalisedAndPainted) {
    const std::string key = NewKey("k.key");
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const std::string image = Signed("m", channels, key);
        // The pixel changed next is in row 8 * 5 + 3 = 43 and column 8 * 2 + 4 = 20, inside block
        // row 5, column 2. The term channels / 2 picks index 1, green, of three channels and index
        // 0 of a grey image.
        cv::Mat pixels = test::ReadAsStored(image);
        // A change of green only keeps the default scheme's luma nearly so; the
        // keyed tags cover every channel.
        pixels.ptr<std::uint8_t>(8 * 5 + 3)[(8 * 2 + 4) * channels + channels / 2] ^= 0x10;
        test::WriteBmp(image, pixels);
        DetectRequest request = DetectWith(image, key);
        // The map is checked below, so the request has to ask for it to be kept in the outcome.
        request.keepMap = true;
        const DetectOutcome outcome = Detect(request);
        EXPECT_EQ(outcome.verdict, Verdict::Altered);
        EXPECT_TRUE(outcome.verified);
        // Exactly one block: the damage must not spread to its neighbours.
        ASSERT_EQ(outcome.altered.size(), 1u);
        EXPECT_EQ(outcome.altered[0], (BlockPos{5, 2}));
        ASSERT_FALSE(outcome.map.empty());
        // cv::Rect takes x before y, so block {5, 2} starts at x = 2 * 8 = 16, y = 5 * 8 = 40.
        const cv::Mat block = outcome.map(cv::Rect(16, 40, 8, 8));
        // countNonZero accepts one channel only, so reshape(1) lays the channels side by side. A
        // count of 0 means that the block is white in every channel.
        EXPECT_EQ(cv::countNonZero(block.reshape(1) != 255), 0);
        // Some of the map must differ from white, or a map painted all over would pass the check
        // above.
        EXPECT_GT(cv::countNonZero(outcome.map.reshape(1) != 255), 0);
    }
}

TEST_F(KeyedRequestTest, CroppedImageIsResizedOrCropped) {
    const std::string key = NewKey("k.key");
    const std::string image = Signed("m", 3, key);
    const cv::Mat pixels = test::ReadAsStored(image);
    // The bottom block row goes; the message fills the first rows' blocks.
    test::WriteBmp(image, pixels(cv::Rect(0, 0, kCols, kRows - 8)).clone());
    // The image is now 56 rows high instead of 64, and the verdict names the size rather than
    // altered blocks.
    const DetectOutcome outcome = Detect(DetectWith(image, key));
    EXPECT_EQ(outcome.verdict, Verdict::ResizedOrCropped);
    EXPECT_EQ(outcome.verdictDetail, "size differs from the signed size");
    EXPECT_TRUE(outcome.verified);
    // The message's blocks are all kept, so it still holds.
    EXPECT_TRUE(outcome.messageAuthentic);
    EXPECT_EQ(outcome.messageText, "Hello, 水印");
}

TEST_F(KeyedRequestTest, MessageTooLongForTheKeyedCapacity) {
    const std::string key = NewKey("k.key");
    EmbedRequest request = EmbedWith("m", 1, key);
    // One byte past the capacity, the smallest message that must be refused; x takes one byte in
    // UTF-8.
    request.text = std::string(keyed::KeyedCapacity(kRows, kCols) + 1, 'x');
    const EmbedOutcome outcome = Embed(request);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.result, kMessageTooLong);
    // The capacity is filled in on this failure too, so a caller can say how much would have
    // fitted.
    EXPECT_EQ(outcome.capacityBits, static_cast<long long>(keyed::KeyedCapacity(kRows, kCols)) * 8);
    EXPECT_FALSE(test::FileExists(request.output));
}

TEST_F(KeyedRequestTest, DefaultSchemeVerdictIsWhatItCanTell) {
    EmbedRequest request = EmbedWith("m", 1, "");
    ASSERT_TRUE(Embed(request).ok);
    DetectOutcome outcome = Detect(DetectWith(request.output, ""));
    EXPECT_EQ(outcome.scheme, SchemeKind::Default);
    EXPECT_EQ(outcome.verdict, Verdict::Authentic);
    // An Authentic verdict without a key does not make the message authentic; that flag stays
    // false in the default scheme.
    EXPECT_FALSE(outcome.messageAuthentic);
    EXPECT_FALSE(outcome.keyShared);

    cv::Mat pixels = test::ReadAsStored(request.output);
    // Blackens the block at block row 2, column 1, then whitens six pixels of its top row, x from
    // 9 to 14.
    pixels(cv::Rect(8, 16, 8, 8)).setTo(cv::Scalar::all(0));
    pixels(cv::Rect(9, 16, 6, 1)).setTo(cv::Scalar::all(255));
    test::WriteBmp(request.output, pixels);
    outcome = Detect(DetectWith(request.output, ""));
    EXPECT_EQ(outcome.verdict, Verdict::Altered);
    // Only some altered block is required here; the position is not pinned as it is in the keyed
    // test.
    EXPECT_FALSE(outcome.altered.empty());

    // Not checked at all: nothing to tell.
    outcome = Detect(DetectWith(dir_.file("absent.bmp"), ""));
    // A missing file must not leave a verdict that reads like a finding about the image.
    EXPECT_EQ(outcome.verdict, Verdict::NotChecked);
}

}  // namespace
}  // namespace lumisign
