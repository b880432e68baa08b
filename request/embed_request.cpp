#include "request/embed_request.h"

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

// The message bits, or empty with the problem's text.
std::string MessageBits(const EmbedRequest& request, const char** problem, Fault* fault) {
    if (request.source == MessageChannel::Bytes) {
        return BytesToBits(request.text);
    }
    if (request.source == MessageChannel::Text) {
        std::string bytes;
        if (!Utf8ToGb18030(request.text, &bytes)) {
            *problem = kMessageEncodingText;
            return std::string();
        }
        return BytesToBits(bytes);
    }
    std::string bits;
    const int read = LoadMessageBits(request.messageFile.c_str(), &bits, fault);
    *problem = MessageFileReadText(read);
    return *problem == nullptr ? bits : std::string();
}

void Finish(const EmbedReport& report, EmbedOutcome* outcome) {
    outcome->capacityBits = report.capacity;
    outcome->imageWidth = report.width;
    outcome->imageHeight = report.height;
    outcome->fault.Append(report.fault);
    outcome->ok = outcome->result == kEmbedOk;
    outcome->text = EmbedResultText(outcome->result);
}

}  // namespace

EmbedOutcome Embed(const EmbedRequest& request, const Scheme& scheme) {
    EmbedOutcome outcome;
    const std::string bits = MessageBits(request, &outcome.messageProblem, &outcome.fault);
    outcome.messageBits = static_cast<long long>(bits.size());
    // A message that could not be had leaves it empty, which the next check reports.
    if (request.input.empty() || request.output.empty() || bits.empty()) {
        outcome.stage = outcome.messageProblem != nullptr ? Stage::Message : Stage::Incomplete;
        outcome.text = kEmbedIncompleteText;
        return outcome;
    }
    if (!InputPathAccepted(request.input, request.paths) ||
        !OutputPathAccepted(request.output, request.paths, &outcome.fault)) {
        outcome.stage = Stage::Extension;
        outcome.text = kWrongExtensionText;
        return outcome;
    }
    EmbedReport report;
    EmbedOptions options;
    options.previews = request.previews;
    keyed::SecretKey fileKey;
    const keyed::SecretKey* key = request.key;
    if (!request.keyFile.empty()) {
        if (!LoadRequestKey(request.keyFile, &fileKey, &outcome.keyShared, &outcome.fault)) {
            outcome.stage = Stage::Key;
            outcome.text = kKeyFileErrorText;
            return outcome;
        }
        key = &fileKey;
    }
    outcome.stage = Stage::Engine;
    if (key != nullptr) {
        outcome.result = KeyedEmbedImage(request.input.c_str(), request.output.c_str(),
                                         BitsToBytes(bits), *key, &report, options);
    } else if (request.streaming && !(request.previews && PreviewWatched())) {
        outcome.result =
            StreamEmbedFile(request.input.c_str(), request.output.c_str(), bits.c_str(),
                            static_cast<int>(bits.size()), scheme, &report);
    } else {
        outcome.result = EmbedImage(request.input.c_str(), request.output.c_str(), bits.c_str(),
                                    static_cast<int>(bits.size()), scheme, &report, options);
    }
    Finish(report, &outcome);
    return outcome;
}

EmbedOutcome EmbedInMemory(cv::Mat& image, const std::string& bytes, const keyed::SecretKey* key,
                           const Scheme& scheme) {
    EmbedOutcome outcome;
    outcome.messageBits = static_cast<long long>(bytes.size()) * 8;
    if (bytes.empty()) {
        outcome.text = kEmbedIncompleteText;
        return outcome;
    }
    EmbedReport report;
    outcome.stage = Stage::Engine;
    if (key != nullptr) {
        outcome.result = KeyedEmbedPixels(image, bytes, *key, &report);
    } else {
        const std::string bits = BytesToBits(bytes);
        outcome.result =
            EmbedPixels(image, bits.c_str(), static_cast<int>(bits.size()), scheme, &report);
    }
    Finish(report, &outcome);
    return outcome;
}

}  // namespace lumisign
