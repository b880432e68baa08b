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
    if (!request.keyFile.empty()) {
        keyed::SecretKey key;
        if (!LoadRequestKey(request.keyFile, &key, &outcome.keyShared, &outcome.fault)) {
            outcome.stage = Stage::Key;
            outcome.text = kKeyFileErrorText;
            return outcome;
        }
        outcome.stage = Stage::Engine;
        outcome.result = KeyedEmbedImage(request.input.c_str(), request.output.c_str(),
                                         BitsToBytes(bits), key, &report);
    } else if (request.streaming && !PreviewWatched()) {
        outcome.stage = Stage::Engine;
        outcome.result =
            StreamEmbedFile(request.input.c_str(), request.output.c_str(), bits.c_str(),
                            static_cast<int>(bits.size()), scheme, &report);
    } else {
        outcome.stage = Stage::Engine;
        outcome.result = EmbedImage(request.input.c_str(), request.output.c_str(), bits.c_str(),
                                    static_cast<int>(bits.size()), scheme, &report);
    }
    outcome.capacityBits = report.capacity;
    outcome.imageWidth = report.width;
    outcome.imageHeight = report.height;
    outcome.fault.Append(report.fault);
    outcome.ok = outcome.result == kEmbedOk;
    outcome.text = EmbedResultText(outcome.result);
    return outcome;
}

}  // namespace lumisign
