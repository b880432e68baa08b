#include "app/verdict_text.h"

#include "request/detect_request.h"

namespace lumisign::app {

QString VerdictText(const DetectOutcome& outcome) {
    const std::string& verdict = outcome.verdict;
    if (verdict == "authentic") {
        return QStringLiteral("水印验证通过,图像未被篡改!");
    }
    if (verdict == "resized_or_cropped") {
        return QStringLiteral("图像尺寸与签名时的尺寸不符,图像被裁剪或改变了大小!");
    }
    if (verdict == "no_watermark_for_key") {
        return QStringLiteral("未找到该密钥的水印!");
    }
    if (verdict != "altered") {
        return QString();
    }
    if (outcome.verdictDetail == "blocks from another image") {
        return QStringLiteral("图像已被篡改,含有来自其他图像的图像块!");
    }
    if (!outcome.altered.empty()) {
        return QStringLiteral("图像已被篡改,共有%1个图像块未通过验证!")
            .arg(static_cast<qulonglong>(outcome.altered.size()));
    }
    return QStringLiteral("图像已被篡改,水印信息未通过验证!");
}

bool VerdictAuthentic(const DetectOutcome& outcome) {
    return outcome.verdict == "authentic";
}

}  // namespace lumisign::app
