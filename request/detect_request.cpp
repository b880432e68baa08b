#include "request/detect_request.h"

#include <utility>

#include "base/result_codes.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/pipeline.h"
#include "engine/stream_pipeline.h"
#include "image/preview.h"
#include "message/message_bits.h"
#include "message/text_encoding.h"
#include "request/image_paths.h"
#include "request/request_key.h"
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

// What the default scheme can tell: its block code is public and nothing covers
// the message, so a found message is never called authentic.
void DefaultVerdict(DetectOutcome* outcome) {
    if (!outcome->verified) {
        return;
    }
    if (!outcome->altered.empty()) {
        outcome->verdict = "altered";
    } else if (outcome->result == kDetectOk) {
        outcome->verdict = "authentic";
    }
}

// What the keyed scheme found, into the outcome.
void TakeKeyed(const keyed::KeyedReport& keyedReport, DetectOutcome* outcome) {
    outcome->scheme = "keyed";
    const bool checked = outcome->result == kDetectOk || outcome->result == kNoEndMarker;
    outcome->verified = checked && keyedReport.verdict != keyed::Verdict::kNoWatermarkForKey;
    if (checked) {
        outcome->verdict = keyed::VerdictName(keyedReport.verdict);
        outcome->verdictDetail = keyedReport.detail;
        outcome->messageAuthentic = keyedReport.message_authentic;
        outcome->gridTop = keyedReport.grid_y;
        outcome->gridLeft = keyedReport.grid_x;
    }
    if (outcome->result == kDetectOk) {
        outcome->messageBits =
            BytesToBits(std::string(keyedReport.message.begin(), keyedReport.message.end()));
    }
}

// The engine's report into the outcome, the verdict and, when found, the message.
void Finish(DetectReport* report, DetectOutcome* outcome) {
    outcome->fault.Append(report->fault);
    outcome->text = DetectResultText(outcome->result);
    if (outcome->verified) {
        outcome->blockRows = report->blockRows;
        outcome->blockCols = report->blockCols;
        outcome->altered = std::move(report->altered);
        outcome->map = std::move(report->map);
    }
    if (outcome->scheme == "default") {
        DefaultVerdict(outcome);
    }
    if (outcome->result == kDetectOk) {
        DecodeMessage(outcome);
    }
}

}  // namespace

DetectOutcome Detect(const DetectRequest& request, const Scheme& scheme) {
    DetectOutcome outcome;
    if (request.image.empty()) {
        outcome.text = kDetectIncompleteText;
        return outcome;
    }
    if (!InputPathAccepted(request.image, request.paths)) {
        outcome.stage = Stage::Extension;
        outcome.text = kWrongExtensionText;
        return outcome;
    }
    DetectOptions options;
    options.map = request.map;
    options.keepMap = request.keepMap;
    options.previews = request.previews;
    DetectReport report;
    keyed::SecretKey fileKey;
    const keyed::SecretKey* key = request.key;
    if (!request.keyFile.empty()) {
        outcome.scheme = "keyed";
        if (!LoadRequestKey(request.keyFile, &fileKey, &outcome.keyShared, &outcome.fault)) {
            outcome.stage = Stage::Key;
            outcome.text = kKeyFileErrorText;
            return outcome;
        }
        key = &fileKey;
    }
    outcome.stage = Stage::Engine;
    if (key != nullptr) {
        keyed::KeyedReport keyedReport;
        outcome.result =
            KeyedDetectImage(request.image.c_str(), options, *key, &keyedReport, &report);
        TakeKeyed(keyedReport, &outcome);
    } else if (request.streaming && !request.map && !request.keepMap &&
               !(request.previews && PreviewWatched())) {
        outcome.result = StreamDetectFile(request.image.c_str(), StreamDetectOptions(), scheme,
                                          &outcome.messageBits, &report);
        outcome.verified = outcome.result == kDetectOk || outcome.result == kNoEndMarker;
    } else {
        outcome.result =
            DetectImage(request.image.c_str(), options, scheme, &outcome.messageBits, &report);
        outcome.verified = outcome.result == kDetectOk || outcome.result == kNoEndMarker;
    }
    Finish(&report, &outcome);
    if (outcome.result != kDetectOk) {
        return outcome;
    }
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

DetectOutcome DetectInMemory(cv::Mat& image, const keyed::SecretKey* key, bool keepMap,
                             const Scheme& scheme) {
    DetectOutcome outcome;
    DetectOptions options;
    options.keepMap = keepMap;
    options.previews = false;
    DetectReport report;
    outcome.stage = Stage::Engine;
    if (key != nullptr) {
        keyed::KeyedReport keyedReport;
        outcome.result = KeyedDetectPixels(image, options, *key, &keyedReport, &report);
        TakeKeyed(keyedReport, &outcome);
    } else {
        outcome.result = DetectPixels(image, options, scheme, &outcome.messageBits, &report);
        outcome.verified = outcome.result == kDetectOk || outcome.result == kNoEndMarker;
    }
    Finish(&report, &outcome);
    outcome.ok = outcome.result == kDetectOk;
    return outcome;
}

DetectOutcome DetectPixelsInBands(const cv::Mat& pixels, bool bgr, const Scheme& scheme) {
    DetectOutcome outcome;
    DetectReport report;
    outcome.stage = Stage::Engine;
    outcome.result = StreamDetectPixels(pixels, bgr, scheme, &outcome.messageBits, &report);
    outcome.verified = outcome.result == kDetectOk || outcome.result == kNoEndMarker;
    Finish(&report, &outcome);
    outcome.ok = outcome.result == kDetectOk;
    return outcome;
}

}  // namespace lumisign
