// The Embed and Detect buttons: every check in its order with its box, the
// engine's outcomes, and one embedding and detection end to end through the dialog.
#include <QLineEdit>

#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/control_text.h"
#include "app/resource_ids.h"
#include "app_fixture.h"
#include "base/diag.h"
#include "engine/keyed/key_file.h"
#include "engine/pipeline.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

using namespace lumisign::app;

struct Box {
    const char* text;
    unsigned type;
};

constexpr unsigned kWarn = kMbIconExclamation;
constexpr unsigned kPlain = kMbOk;

const Box kEmbedIncomplete{"输入信息不完整或读取水印信息错误,请确认!", kWarn};
const Box kWrongExtension{"文件类型错误,请正确输入文件扩展名!", kWarn};
const Box kCannotOpen{"图像文件打开错误!", kWarn};
const Box kNotAnImage{"图像文件格式错误,无法读取图像!", kWarn};
const Box kTooLarge{"图像尺寸过大,无法处理!", kWarn};

// Sets LUMISIGN_MAX_PIXELS while it lives.
class PixelCap {
  public:
    explicit PixelCap(const char* value) : set_(value != nullptr) {
        if (set_) {
            setenv("LUMISIGN_MAX_PIXELS", value, 1);
        }
    }
    ~PixelCap() {
        if (set_) {
            unsetenv("LUMISIGN_MAX_PIXELS");
        }
    }

  private:
    bool set_;
};

class CommandTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        WriteBmp(dir.file("in.bmp"), TexturedImage(16, 16, 3, 7));
        ASSERT_TRUE(WriteFileBytes(dir.file("in.BMP"), ReadFileBytes(dir.file("in.bmp"))));
        ASSERT_TRUE(WriteFileBytes(dir.file("text.bmp"), "not a picture"));
    }

    // Replaces "{dir}" with the temporary folder.
    QString Path(const char* pattern) const {
        QString path = QString::fromUtf8(pattern);
        return path.replace(QStringLiteral("{dir}"), QString::fromStdString(dir.path()));
    }

    // Puts text into an edit as if typed over whatever it held.
    void Enter(int id, const QString& text) {
        if (auto* edit = qobject_cast<QLineEdit*>(Item(id))) {
            edit->clear();
        } else {
            SetControlText(Item(id), QString());
        }
        Type(id, text);
    }

    void ExpectBoxes(const std::vector<Box>& expected) {
        ASSERT_EQ(boxes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "box " << i + 1);
            EXPECT_EQ(boxes[i].text, QString::fromUtf8(expected[i].text));
            EXPECT_EQ(boxes[i].type, expected[i].type);
            EXPECT_EQ(boxes[i].caption, QStringLiteral("Lumisign v2.0"));
            EXPECT_EQ(boxes[i].owner, dlg.get());
        }
    }

    TempDir dir;
    PreviewRecorder previews;
};

TEST_F(CommandTest, EmbedChecksInOrderAndReportsEveryOutcome) {
    struct Case {
        const char* name;
        int source;
        const char* input;
        const char* output;
        const char* message;  // typed text, or the message file's path
        std::optional<std::string> fileContent;
        const char* maxPixels;
        std::vector<Box> boxes;
        bool written;
    } const cases[] = {
        {"empty message",
         1,
         "{dir}/in.bmp",
         "{dir}/out.bmp",
         "",
         {},
         nullptr,
         {kEmbedIncomplete},
         false},
        {"empty input", 1, "", "{dir}/out.bmp", "A", {}, nullptr, {kEmbedIncomplete}, false},
        {"empty output", 1, "{dir}/in.bmp", "", "A", {}, nullptr, {kEmbedIncomplete}, false},
        {"output .Bmp",
         1,
         "{dir}/in.bmp",
         "{dir}/out.Bmp",
         "A",
         {},
         nullptr,
         {kWrongExtension},
         false},
        {"output .jpg",
         1,
         "{dir}/in.bmp",
         "{dir}/out.jpg",
         "A",
         {},
         nullptr,
         {kWrongExtension},
         false},
        {"input .BMP",
         1,
         "{dir}/in.BMP",
         "{dir}/out.bmp",
         "A",
         {},
         nullptr,
         {{"水印信息嵌入成功!", kPlain}},
         true},
        {"missing input",
         1,
         "{dir}/missing.bmp",
         "{dir}/out.bmp",
         "A",
         {},
         nullptr,
         {kCannotOpen},
         false},
        {"message too long",
         1,
         "{dir}/in.bmp",
         "{dir}/out.bmp",
         "0123456789012345678901234567890",
         {},
         nullptr,
         {{"嵌入的水印信息过多或图像尺寸太小!", kWarn}},
         false},
        {"not an image",
         1,
         "{dir}/text.bmp",
         "{dir}/out.bmp",
         "A",
         {},
         nullptr,
         {kNotAnImage},
         false},
        {"unwritable output",
         1,
         "{dir}/in.bmp",
         "{dir}/none/out.bmp",
         "A",
         {},
         nullptr,
         {{"水印图像保存错误,请确认输出文件名是否输入正确!", kWarn}},
         false},
        {"over the pixel cap",
         1,
         "{dir}/in.bmp",
         "{dir}/out.bmp",
         "A",
         {},
         "100",
         {kTooLarge},
         false},
        {"missing message file",
         2,
         "{dir}/in.bmp",
         "{dir}/out.bmp",
         "{dir}/missing.txt",
         {},
         nullptr,
         {{"水印信息文件打开错误!", kWarn}, kEmbedIncomplete},
         false},
        {"message file is a folder",
         2,
         "{dir}/in.bmp",
         "{dir}/out.bmp",
         "{dir}",
         {},
         nullptr,
         {{"水印信息文件打开错误!", kWarn}, kEmbedIncomplete},
         false},
        {"message file of 1001 bytes",
         2,
         "{dir}/in.bmp",
         "{dir}/out.bmp",
         "{dir}/m.txt",
         std::string(1001, 'x'),
         nullptr,
         {{"水印信息文件内容过多!", kWarn}, kEmbedIncomplete},
         false},
        {"empty message file",
         2,
         "{dir}/in.bmp",
         "{dir}/out.bmp",
         "{dir}/m.txt",
         std::string(),
         nullptr,
         {kEmbedIncomplete},
         false},
        {"message file",
         2,
         "{dir}/in.bmp",
         "{dir}/out.bmp",
         "{dir}/m.txt",
         std::string("AB"),
         nullptr,
         {{"水印信息嵌入成功!", kPlain}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDialog();
        std::remove(dir.file("out.bmp").c_str());
        if (c.fileContent) {
            ASSERT_TRUE(WriteFileBytes(Path(c.message).toStdString(), *c.fileContent));
        }
        if (c.source == 2) {
            Click(IDC_SOURCE_FILE);
        }
        Enter(IDC_IMAGE_PATH, Path(c.input));
        Enter(IDC_TARGET_PATH, Path(c.output));
        Enter(IDC_MESSAGE, Path(c.message));
        {
            PixelCap cap(c.maxPixels);
            Click(IDC_EMBED);
        }
        ExpectBoxes(c.boxes);
        EXPECT_EQ(FileExists(Path(c.output).toStdString()), c.written);
        EXPECT_TRUE(dlg->m_bits.empty());
        EXPECT_EQ(dlg->m_mode, 1);
    }
}

TEST_F(CommandTest, DetectChecksInOrderAndDeliversTheMessage) {
    // "AB" in the image.
    ASSERT_EQ(EmbedWatermark(dir.file("in.bmp").c_str(), dir.file("marked.bmp").c_str(),
                             "0100000101000010"),
              1);
    // The top bit of one pixel in the last block row: that block fails and is
    // painted, the message at the top stays readable.
    cv::Mat tampered = ReadAsStored(dir.file("marked.bmp"));
    tampered.ptr<uchar>(tampered.rows - 3)[0] ^= 0x80;
    WriteBmp(dir.file("tampered.bmp"), tampered);
    const Box kExtracted{"水印信息提取成功!", kPlain};
    struct Case {
        const char* name;
        int source;
        const char* path;
        const char* messageFile;
        const char* maxPixels;
        std::vector<Box> boxes;
        const char* shown;                 // edit 1015 afterwards
        std::optional<std::string> saved;  // the message file afterwards
    } const cases[] = {
        {"empty path", 1, "", "", nullptr, {{"输入信息不完整,请确认!", kWarn}}, "", {}},
        {"path .Bmp", 1, "{dir}/marked.Bmp", "", nullptr, {kWrongExtension}, "", {}},
        {"path .jpg", 1, "{dir}/marked.jpg", "", nullptr, {kWrongExtension}, "", {}},
        {"missing image", 1, "{dir}/missing.bmp", "", nullptr, {kCannotOpen}, "", {}},
        {"no watermark",
         1,
         "{dir}/in.bmp",
         "",
         nullptr,
         {{"提取水印信息失败!(图片未嵌入水印或水印受到严重破坏)", kWarn}},
         "",
         {}},
        {"not an image", 1, "{dir}/text.bmp", "", nullptr, {kNotAnImage}, "", {}},
        {"over the pixel cap", 1, "{dir}/marked.bmp", "", "100", {kTooLarge}, "", {}},
        {"shown", 1, "{dir}/marked.bmp", "", nullptr, {kExtracted}, "AB", {}},
        // A success box alone after a map with altered blocks would mislead.
        {"altered block",
         1,
         "{dir}/tampered.bmp",
         "",
         nullptr,
         {{"图像已被篡改,共有1个图像块未通过验证!", kWarn}, kExtracted},
         "AB",
         {}},
        {"saved",
         2,
         "{dir}/marked.bmp",
         "{dir}/msg.txt",
         nullptr,
         {{"提取并创建水印信息文件成功!", kPlain}},
         "",
         std::string("AB")},
        {"saved without a file name",
         2,
         "{dir}/marked.bmp",
         "",
         nullptr,
         {{"创建水印信息文件错误，请确认文件名是否输入正确!", kWarn}},
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDialog();
        std::remove(dir.file("msg.txt").c_str());
        Click(IDC_DETECT_MODE);
        if (c.source == 2) {
            Click(IDC_SOURCE_FILE);
            Enter(IDC_MESSAGE, Path(c.messageFile));
        }
        Enter(IDC_TARGET_PATH, Path(c.path));
        {
            PixelCap cap(c.maxPixels);
            Click(IDC_DETECT);
        }
        ExpectBoxes(c.boxes);
        EXPECT_EQ(TextOf(IDC_EXTRACTED), QString::fromUtf8(c.shown));
        EXPECT_TRUE(dlg->m_extracted.isEmpty());
        EXPECT_EQ(FileExists(dir.file("msg.txt")), c.saved.has_value());
        if (c.saved) {
            EXPECT_EQ(ReadFileBytes(dir.file("msg.txt")), *c.saved);
        }
    }
}

TEST_F(CommandTest, EmbedThenDetectThroughTheDialog) {
    const std::string gb18030 = "\xCB\xAE\xD3\xA1\r\nA";  // 水印, a typed line break, A
    WriteBmp(dir.file("photo.bmp"), TexturedImage(40, 48, 3, 11));

    pickerAnswers = {Path("{dir}/photo.bmp"), Path("{dir}/out.bmp")};
    Click(IDC_BROWSE_IMAGE);
    Click(IDC_BROWSE_TARGET);
    Type(IDC_MESSAGE, QStringLiteral("水印"));
    QTest::keyClick(Item(IDC_MESSAGE), Qt::Key_Return, Qt::ControlModifier);
    Type(IDC_MESSAGE, QStringLiteral("A"));
    Click(IDC_EMBED);
    ExpectBoxes({{"水印信息嵌入成功!", kPlain}});
    EXPECT_EQ(previews.titles(), (std::vector<std::string>{"original image", "watermarked image"}));
    ASSERT_TRUE(FileExists(dir.file("out.bmp")));

    // Detect mode reads the image named in edit 1007, which still shows the output.
    boxes.clear();
    Click(IDC_DETECT_MODE);
    EXPECT_EQ(TextOf(IDC_TARGET_PATH), Path("{dir}/out.bmp"));
    Click(IDC_DETECT);
    ExpectBoxes({{"水印信息提取成功!", kPlain}});
    EXPECT_EQ(TextOf(IDC_EXTRACTED), QStringLiteral("水印\r\nA"));
    EXPECT_EQ(previews.titles().back(), "watermarked image");

    // Save mode: the switch pushes, so the shown message goes; the file gets the bytes.
    boxes.clear();
    Click(IDC_SOURCE_FILE);
    EXPECT_EQ(TextOf(IDC_EXTRACTED), QString());
    pickerAnswers = {Path("{dir}/msg.txt")};
    Click(IDC_BROWSE_MESSAGE);
    Click(IDC_DETECT);
    ExpectBoxes({{"提取并创建水印信息文件成功!", kPlain}});
    EXPECT_EQ(ReadFileBytes(dir.file("msg.txt")), gb18030);

    // Embedding from that file uses the path typed into 1007 and then pushes,
    // which puts the member's path back on screen.
    boxes.clear();
    Click(IDC_EMBED_MODE);
    EXPECT_EQ(TextOf(IDC_MESSAGE), Path("{dir}/msg.txt"));
    Enter(IDC_TARGET_PATH, Path("{dir}/again.bmp"));
    Click(IDC_EMBED);
    ExpectBoxes({{"水印信息嵌入成功!", kPlain}});
    EXPECT_TRUE(FileExists(dir.file("again.bmp")));
    EXPECT_EQ(TextOf(IDC_TARGET_PATH), Path("{dir}/out.bmp"));

    std::string bits(48 * 40 + 1, '\0');
    ASSERT_EQ(DetectWatermark(dir.file("again.bmp").c_str(), bits.data(), bits.size()), 2);
    EXPECT_EQ(bits.c_str(),
              std::string("11001011101011101101001110100001000011010000101001000001"));
}

// A key chosen in the key row selects the keyed scheme for both commands:
// its refusals, the warning for a key that others can read, and the verdict
// box before the box of the message.
TEST_F(CommandTest, KeyedEmbedAndDetectThroughTheKeyRow) {
    const Box kEmbedded{"水印信息嵌入成功!", kPlain};
    const Box kExtracted{"水印信息提取成功!", kPlain};
    const Box kKeyError{"密钥文件读取错误,请确认!", kWarn};
    const Box kShared{"密钥文件可被其他用户读取,请确认文件权限!", kWarn};
    const Box kAuthentic{"水印验证通过,图像未被篡改!", kPlain};
    const Box kNoMessage{"提取水印信息失败!(图片未嵌入水印或水印受到严重破坏)", kWarn};

    WriteBmp(dir.file("photo.bmp"), TexturedImage(64, 64, 3, 5));
    for (const char* name : {"k.key", "other.key", "shared.key"}) {
        ASSERT_EQ(keyed::GenerateKeyFile(dir.file(name)).status, keyed::KeyFileStatus::kOk);
    }
    ASSERT_EQ(chmod(dir.file("shared.key").c_str(), 0644), 0);
    ASSERT_TRUE(WriteFileBytes(dir.file("bad.key"), "lumisign-key v1\nnot hex\n"));

    const auto embed = [this](const char* key, const char* output) {
        NewDialog();
        pickerAnswers = {Path(key)};
        Click(IDC_BROWSE_KEY);
        Enter(IDC_IMAGE_PATH, Path("{dir}/photo.bmp"));
        Enter(IDC_TARGET_PATH, Path(output));
        Enter(IDC_MESSAGE, QStringLiteral("水印"));
        Click(IDC_EMBED);
    };
    struct EmbedCase {
        const char* name;
        const char* key;
        const char* output;
        std::vector<Box> boxes;
    } const embedCases[] = {
        {"key", "{dir}/k.key", "{dir}/signed.bmp", {kEmbedded}},
        {"shared key", "{dir}/shared.key", "{dir}/shared.bmp", {kShared, kEmbedded}},
        {"garbled key", "{dir}/bad.key", "{dir}/bad.bmp", {kKeyError}},
        {"missing key", "{dir}/none.key", "{dir}/none.bmp", {kKeyError}},
    };
    for (const EmbedCase& c : embedCases) {
        SCOPED_TRACE(c.name);
        embed(c.key, c.output);
        ExpectBoxes(c.boxes);
        EXPECT_EQ(FileExists(Path(c.output).toStdString()), c.boxes.back().type == kPlain);
    }

    // The top bit of one pixel in each of two blocks: the message bits stay.
    cv::Mat altered = ReadAsStored(dir.file("signed.bmp"));
    altered.at<cv::Vec3b>(3, 3)[0] ^= 0x80;
    altered.at<cv::Vec3b>(60, 20)[2] ^= 0x80;
    WriteBmp(dir.file("altered.bmp"), altered);
    // Rows cut from the bottom: the message is still read, the verdict says so.
    WriteBmp(dir.file("cropped.bmp"), ReadAsStored(dir.file("signed.bmp")).rowRange(0, 56));
    // Re-saved as JPEG under a BMP's name: read by its content, the watermark gone.
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", ReadAsStored(dir.file("signed.bmp")), jpeg));
    ASSERT_TRUE(WriteFileBytes(dir.file("lossy.bmp"), std::string(jpeg.begin(), jpeg.end())));

    struct DetectCase {
        const char* name;
        const char* key;
        const char* image;
        std::vector<Box> boxes;
        const char* shown;
    } const detectCases[] = {
        {"authentic", "{dir}/k.key", "{dir}/signed.bmp", {kAuthentic, kExtracted}, "水印"},
        {"shared key",
         "{dir}/shared.key",
         "{dir}/shared.bmp",
         {kShared, kAuthentic, kExtracted},
         "水印"},
        {"two blocks altered",
         "{dir}/k.key",
         "{dir}/altered.bmp",
         {{"图像已被篡改,共有2个图像块未通过验证!", kWarn}, kExtracted},
         "水印"},
        {"cropped",
         "{dir}/k.key",
         "{dir}/cropped.bmp",
         {{"图像尺寸与签名时的尺寸不符,图像被裁剪或改变了大小!", kWarn}, kExtracted},
         "水印"},
        {"another key",
         "{dir}/other.key",
         "{dir}/signed.bmp",
         {{"未找到该密钥的水印!", kWarn}, kNoMessage},
         ""},
        {"re-saved as JPEG",
         "{dir}/k.key",
         "{dir}/lossy.bmp",
         {{"有损压缩(JPEG)后的图像不保留密钥水印!", kWarn}, kNoMessage},
         ""},
        {"garbled key", "{dir}/bad.key", "{dir}/signed.bmp", {kKeyError}, ""},
        // Without a key the default scheme runs, which finds no watermark of its own.
        {"no key", "", "{dir}/in.bmp", {kNoMessage}, ""},
        // A keyed image checked without its key is said to be one, not altered.
        {"keyed image without its key",
         "",
         "{dir}/signed.bmp",
         {{"该图像带有密钥水印,请选择密钥文件后再检测!", kWarn}, kNoMessage},
         ""},
    };
    for (const DetectCase& c : detectCases) {
        SCOPED_TRACE(c.name);
        NewDialog();
        if (*c.key != '\0') {
            pickerAnswers = {Path(c.key)};
            Click(IDC_BROWSE_KEY);
        }
        Click(IDC_DETECT_MODE);
        Enter(IDC_TARGET_PATH, Path(c.image));
        Click(IDC_DETECT);
        ExpectBoxes(c.boxes);
        EXPECT_EQ(TextOf(IDC_EXTRACTED), QString::fromUtf8(c.shown));
    }
}

// An image signed with the recovery payload: a detection that finds altered
// blocks shows the map, then the picture with those blocks rebuilt, exactly
// as the engine writes it to a file; the boxes stay those of any altered
// image. An untouched image, or altered blocks without the payload, show the
// map alone.
TEST_F(CommandTest, KeyedDetectOfARecoverableImageShowsTheRestoredImageAfterTheMap) {
    const std::string key = dir.file("k.key");
    ASSERT_EQ(keyed::GenerateKeyFile(key).status, keyed::KeyFileStatus::kOk);
    WriteBmp(dir.file("photo.bmp"), TexturedImage(64, 64, 3, 5));
    for (const bool recover : {true, false}) {
        EmbedRequest sign;
        sign.input = dir.file("photo.bmp");
        sign.output = dir.file(recover ? "recoverable.bmp" : "plain.bmp");
        sign.text = "AB";
        sign.keyFile = key;
        sign.previews = false;
        sign.recover = recover;
        ASSERT_TRUE(Embed(sign).ok) << recover;
    }
    // A pasted patch of 2 x 2 blocks, away from the image's edges.
    const cv::Rect patch(16, 24, 16, 16);
    const cv::Mat signedImage = ReadAsStored(dir.file("recoverable.bmp"));
    cv::Mat altered = signedImage.clone();
    altered(patch).setTo(cv::Scalar(10, 200, 30));
    WriteBmp(dir.file("altered.bmp"), altered);
    cv::Mat plainAltered = ReadAsStored(dir.file("plain.bmp"));
    plainAltered(patch).setTo(cv::Scalar(10, 200, 30));
    WriteBmp(dir.file("plain_altered.bmp"), plainAltered);

    // What the engine writes for that image when asked for a restored file.
    DetectRequest restore;
    restore.image = dir.file("altered.bmp");
    restore.keyFile = key;
    restore.previews = false;
    restore.restoreFile = dir.file("restored.bmp");
    const DetectOutcome written = Detect(restore);
    ASSERT_EQ(written.restore, RestoreState::kWritten);
    ASSERT_EQ(written.restored.size(), 4u);
    const cv::Mat restoredFile = ReadAsStored(restore.restoreFile);
    ASSERT_EQ(restoredFile.size(), altered.size());

    const Box kExtracted{"水印信息提取成功!", kPlain};
    const Box kFourAltered{"图像已被篡改,共有4个图像块未通过验证!", kWarn};
    struct Case {
        const char* name;
        const char* image;
        std::vector<std::string> titles;
        std::vector<Box> boxes;
    } const cases[] = {
        {"recoverable, altered",
         "{dir}/altered.bmp",
         {"watermarked image", "restored image"},
         {kFourAltered, kExtracted}},
        {"recoverable, untouched",
         "{dir}/recoverable.bmp",
         {"watermarked image"},
         {{"水印验证通过,图像未被篡改!", kPlain}, kExtracted}},
        {"altered without the payload",
         "{dir}/plain_altered.bmp",
         {"watermarked image"},
         {kFourAltered, kExtracted}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDialog();
        const std::size_t before = previews.titles().size();
        pickerAnswers = {QString::fromStdString(key)};
        Click(IDC_BROWSE_KEY);
        Click(IDC_DETECT_MODE);
        Enter(IDC_TARGET_PATH, Path(c.image));
        Click(IDC_DETECT);
        ExpectBoxes(c.boxes);
        EXPECT_EQ(TextOf(IDC_EXTRACTED), QStringLiteral("AB"));
        ASSERT_EQ(
            std::vector<std::string>(previews.titles().begin() + before, previews.titles().end()),
            c.titles);
    }

    // The restored preview of the altered image (the first case's second).
    ASSERT_GE(previews.images().size(), 2u);
    const cv::Mat& shown = previews.images()[1];
    ASSERT_EQ(shown.size(), altered.size());
    ASSERT_EQ(shown.type(), altered.type());
    EXPECT_EQ(cv::norm(shown, restoredFile, cv::NORM_INF), 0);
    // Outside the patch, the altered image to the bit; inside, near the signed one.
    cv::Mat outside = shown.clone();
    altered(patch).copyTo(outside(patch));
    EXPECT_EQ(cv::norm(outside, altered, cv::NORM_INF), 0);
    EXPECT_GT(cv::PSNR(shown(patch), signedImage(patch)),
              cv::PSNR(altered(patch), signedImage(patch)) + 10.0);
    // The map before it paints the patch, which the restored image does not.
    EXPECT_GT(cv::norm(previews.images()[0](patch), shown(patch), cv::NORM_INF), 0);
}

// The found bits go to the diagnostic stream, followed by two line breaks,
// when the message is shown and when it is saved; a failed detection echoes nothing.
TEST_F(CommandTest, DetectEchoesTheFoundBits) {
    ASSERT_EQ(EmbedWatermark(dir.file("in.bmp").c_str(), dir.file("marked.bmp").c_str(),
                             "0100000101000010"),
              1);
    struct Case {
        const char* name;
        int source;
        const char* path;
        const char* echoed;
    } const cases[] = {
        {"shown", 1, "{dir}/marked.bmp", "0100000101000010\n\n"},
        {"saved", 2, "{dir}/marked.bmp", "0100000101000010\n\n"},
        {"no watermark", 1, "{dir}/in.bmp", ""},
    };
    FILE* const previous = DiagStream();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDialog();
        Click(IDC_DETECT_MODE);
        if (c.source == 2) {
            Click(IDC_SOURCE_FILE);
            Enter(IDC_MESSAGE, Path("{dir}/msg.txt"));
        }
        Enter(IDC_TARGET_PATH, Path(c.path));
        FILE* capture = std::tmpfile();
        ASSERT_NE(capture, nullptr);
        SetDiagStream(capture);
        Click(IDC_DETECT);
        SetDiagStream(previous);
        std::rewind(capture);
        std::string echoed;
        for (int ch = std::fgetc(capture); ch != EOF; ch = std::fgetc(capture)) {
            echoed += static_cast<char>(ch);
        }
        std::fclose(capture);
        EXPECT_EQ(echoed, c.echoed);
        EXPECT_EQ(boxes.size(), 1u);
    }
}

}  // namespace
}  // namespace lumisign::test
