#include "app/verdict_text.h"

#include "request/detect_request.h"

namespace lumisign::app {

namespace {

QString AlteredText(const DetectOutcome& outcome) {
    // The comparison is exact, so a reworded detail would fall through to the block count below.
    if (outcome.verdictDetail == "blocks from another image") {
        return QStringLiteral("图像已被篡改,含有来自其他图像的图像块!");
    }
    // With 3 entries in altered, %1 becomes 3; an empty list gets the general sentence instead of
    // a count of 0.
    if (!outcome.altered.empty()) {
        return QStringLiteral("图像已被篡改,共有%1个图像块未通过验证!")
            .arg(static_cast<qulonglong>(outcome.altered.size()));
    }
    return QStringLiteral("图像已被篡改,水印信息未通过验证!");
}

}  // namespace

QString VerdictText(const DetectOutcome& outcome) {
    if (outcome.scheme == SchemeKind::Default) {
        // The outcome box already says that no message was found; these say
        // what it cannot.
        switch (outcome.verdict) {
            case Verdict::Altered:
                return outcome.altered.empty() ? QString() : AlteredText(outcome);
            case Verdict::NeedsKey:
                return QStringLiteral("该图像带有密钥水印,请选择密钥文件后再检测!");
            case Verdict::Unprotected:
                return QStringLiteral("图像中没有完整的8×8图像块,无法检测篡改!");
            default:
                return QString();
        }
    }
    switch (outcome.verdict) {
        case Verdict::Authentic:
            return QStringLiteral("水印验证通过,图像未被篡改!");
        case Verdict::ResizedOrCropped:
            return QStringLiteral("图像尺寸与签名时的尺寸不符,图像被裁剪或改变了大小!");
        case Verdict::NoWatermarkForKey:
            return outcome.verdictDetail == kLossyKeyedDetail
                       ? QStringLiteral("有损压缩(JPEG)后的图像不保留密钥水印!")
                       : QStringLiteral("未找到该密钥的水印!");
        case Verdict::Altered:
            return AlteredText(outcome);
        default:
            return QString();
    }
}

bool VerdictAuthentic(const DetectOutcome& outcome) {
    return outcome.verdict == Verdict::Authentic;
}

}  // namespace lumisign::app
