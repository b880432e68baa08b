#include "request/result_texts.h"

#include "base/result_codes.h"
#include "message/message_bits.h"

namespace lumisign {

namespace {

// Failures that both pipelines can report in the same words.
const char* SharedFailureText(int code) {
    switch (code) {
        case kCannotOpen:
            return "图像文件打开错误!";
        case kBadChannels:
            return "图像通道数不受支持,请使用灰度或彩色图像!";
        case kNotAnImage:
            return "图像文件格式错误,无法读取图像!";
        case kWideSamples:  // read as far as a sample no 8-bit image has
            return kWideSamplesText;
        case kImageTooLarge:
            return "图像尺寸过大,无法处理!";
        default:
            return nullptr;
    }
}

std::string AlteredText(VerdictReason reason, std::size_t altered) {
    if (reason == VerdictReason::BlocksFromAnotherImage) {
        return "图像已被篡改,含有来自其他图像的图像块!";
    }
    if (altered != 0) {
        return "图像已被篡改,共有" + std::to_string(altered) + "个图像块未通过验证!";
    }
    return "图像已被篡改,水印信息未通过验证!";
}

}  // namespace

std::string VerdictBoxText(SchemeKind scheme, Verdict verdict, VerdictReason reason,
                           std::size_t altered) {
    if (scheme == SchemeKind::Default) {
        // The outcome box already says that no message was found; these say
        // what it cannot.
        switch (verdict) {
            case Verdict::Altered:
                return altered == 0 ? std::string() : AlteredText(reason, altered);
            case Verdict::NeedsKey:
                return "该图像带有密钥水印,请选择密钥文件后再检测!";
            case Verdict::Unprotected:
                return "图像中没有完整的8×8图像块,无法检测篡改!";
            default:
                return std::string();
        }
    }
    switch (verdict) {
        case Verdict::Authentic:
            return "水印验证通过,图像未被篡改!";
        case Verdict::ResizedOrCropped:
            return "图像尺寸与签名时的尺寸不符,图像被裁剪或改变了大小!";
        case Verdict::NoWatermarkForKey:
            return reason == VerdictReason::LossyReencode ? "有损压缩(JPEG)后的图像不保留密钥水印!"
                                                          : "未找到该密钥的水印!";
        case Verdict::Altered:
            return AlteredText(reason, altered);
        default:
            return std::string();
    }
}

const char* EmbedResultText(int code) {
    switch (code) {
        case kEmbedOk:
            return "水印信息嵌入成功!";
        case kMessageTooLong:
            return "嵌入的水印信息过多或图像尺寸太小!";
        case kCannotWrite:
            return "水印图像保存错误,请确认输出文件名是否输入正确!";
        default:
            break;
    }
    // A code that belongs to detection alone, such as kNoEndMarker, ends in the general embedding
    // failure here.
    const char* shared = SharedFailureText(code);
    return shared != nullptr ? shared : "水印信息嵌入失败!";
}

const char* DetectResultText(int code) {
    switch (code) {
        case kDetectOk:
            return "水印信息提取成功!";
        case kNoEndMarker:
            return "提取水印信息失败!(图片未嵌入水印或水印受到严重破坏)";
        case kBufferTooSmall:
            return "水印信息过长,无法提取!";
        default:
            break;
    }
    const char* shared = SharedFailureText(code);
    return shared != nullptr ? shared : "检测水印失败!";
}

const char* MessageFileReadText(int code) {
    switch (code) {
        case kMessageFileCannotOpen:
            return "水印信息文件打开错误!";
        case kMessageFileTooLarge:
            return "水印信息文件内容过多!";
        default:
            return nullptr;
    }
}

const char* MessageFileSaveText(int code) {
    // The fallback is success here, not failure as above: a new failure code needs its own test or
    // it would be announced as a saved file.
    return code == kMessageFileCannotCreate ? "创建水印信息文件错误，请确认文件名是否输入正确!"
                                            : "提取并创建水印信息文件成功!";
}

}  // namespace lumisign
