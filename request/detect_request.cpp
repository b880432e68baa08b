#include "request/detect_request.h"

#include <utility>

#include "base/result_codes.h"
#include "engine/pipeline.h"
#include "message/message_bits.h"
#include "message/text_encoding.h"
#include "request/image_paths.h"
#include "request/result_texts.h"

namespace lumisign {

namespace {

void DecodeMessage(DetectOutcome* outcome) {
    outcome->messageBytes = BitsToBytes(outcome->messageBits);
    const std::string shown = outcome->messageBytes.substr(0, outcome->messageBytes.find('\0'));
    outcome->messageDecodes = Gb18030ToUtf8(shown, &outcome->messageText);
    if (!outcome->messageDecodes) {
        outcome->messageText = shown;
    }
}

}  // namespace

DetectOutcome Detect(const DetectRequest& request, const Scheme& scheme) {
    DetectOutcome outcome;
    if (request.image.empty()) {
        outcome.text = kDetectIncompleteText;
        return outcome;
    }
    if (!HasBmpExtension(request.image)) {
        outcome.stage = Stage::Extension;
        outcome.text = kWrongExtensionText;
        return outcome;
    }
    outcome.stage = Stage::Engine;
    DetectOptions options;
    options.map = request.map;
    options.keepMap = request.keepMap;
    DetectReport report;
    outcome.result =
        DetectImage(request.image.c_str(), options, scheme, &outcome.messageBits, &report);
    outcome.fault.Append(report.fault);
    outcome.text = DetectResultText(outcome.result);
    outcome.verified = outcome.result == kDetectOk || outcome.result == kNoEndMarker;
    if (outcome.verified) {
        outcome.blockRows = report.blockRows;
        outcome.blockCols = report.blockCols;
        outcome.altered = std::move(report.altered);
        outcome.map = std::move(report.map);
    }
    if (outcome.result != kDetectOk) {
        return outcome;
    }
    DecodeMessage(&outcome);
    if (request.destination == MessageChannel::File) {
        outcome.stage = Stage::MessageFile;
        const int saved =
            SaveMessageBits(request.messageFile.c_str(), outcome.messageBits.c_str(),
                            static_cast<int>(outcome.messageBits.size()), &outcome.fault);
        outcome.text = MessageFileSaveText(saved);
        outcome.ok = saved == kMessageFileOk;
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

}  // namespace lumisign
