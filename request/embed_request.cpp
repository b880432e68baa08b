#include "request/embed_request.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "base/result_codes.h"
#include "engine/band_pipeline.h"
#include "engine/file_checks.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/pipeline.h"
#include "message/message_bits.h"
#include "message/text_encoding.h"
#include "request/image_paths.h"
#include "request/message_text.h"
#include "request/output_conflicts.h"
#include "request/pixel_copy.h"
#include "request/plural.h"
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
        if (!MessageBytesOfText(request.text, &bytes)) {
            *problem = IsUtf8(request.text) ? kMessageEncodingText : kMessageNotUtf8Text;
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
    outcome->text = report.alphaRefused ? kAlphaOutputText : EmbedResultText(outcome->result);
    outcome->error = ErrorOfResult(outcome->result);
}

ErrorCode MessageError(const char* problem) {
    if (problem == kMessageEncodingText) {
        return ErrorCode::MessageEncoding;
    }
    if (problem == kMessageNotUtf8Text) {
        return ErrorCode::MessageNotUtf8;
    }
    return problem == MessageFileReadText(kMessageFileTooLarge) ? ErrorCode::MessageFileTooLarge
                                                                : ErrorCode::MessageFileOpen;
}

// An output in a folder that does not exist cannot be written whatever the
// image. Found before anything is read.
bool OutputPlaceMissing(const std::string& output, Fault* fault) {
    struct stat info;
    const std::size_t slash = output.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
        return false;
    }
    const std::string folder = output.substr(0, slash);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        fault->Record("cannot write '%s': the folder '%s' does not exist", output.c_str(),
                      folder.c_str());
        return true;
    }
    return false;
}

}  // namespace

void AsProgram(EmbedRequest* request) {
    request->streaming = true;
    request->paths = ImagePathRule::Lossless;
}

EmbedOutcome Embed(const EmbedRequest& request, const Scheme& scheme) {
    EmbedOutcome outcome;
    if (NamesKey(request.keyFile, request.key)) {
        outcome.scheme = SchemeKind::Keyed;
    }
    const std::string bits = MessageBits(request, &outcome.messageProblem, &outcome.fault);
    outcome.messageBits = static_cast<long long>(bits.size());
    // A message that could not be had leaves it empty, which the next check reports.
    if (request.input.empty() || request.output.empty() || bits.empty()) {
        outcome.stage = outcome.messageProblem != nullptr ? Stage::Message : Stage::Incomplete;
        outcome.text = kEmbedIncompleteText;
        if (outcome.messageProblem != nullptr) {
            outcome.error = MessageError(outcome.messageProblem);
        } else if (request.input.empty() || request.output.empty()) {
            outcome.error = ErrorCode::Incomplete;
        } else {
            outcome.error = ErrorCode::EmptyMessage;
            if (request.source == MessageChannel::File) {
                outcome.fault.Record("the message file '%s' is empty", request.messageFile.c_str());
            } else {
                outcome.fault.Record("the message is empty");
            }
        }
        return outcome;
    }
    if (RecoveryLacksKey(request.recover, NamesKey(request.keyFile, request.key))) {
        outcome.stage = Stage::Incomplete;
        outcome.text = kEmbedIncompleteText;
        outcome.error = ErrorCode::Incomplete;
        outcome.fault.Record("the recovery payload needs a key");
        return outcome;
    }
    // Programs find out before anything is read, a folder before its name's
    // extension; the dialog keeps its order of steps, where the save comes
    // after the previews.
    const bool program = request.paths == ImagePathRule::Lossless;
    const bool folder = program && OutputIsFolder(request.output, nullptr, &outcome.fault);
    if (!folder && (!InputPathAccepted(request.input, request.paths) ||
                    !OutputPathAccepted(request.output, request.paths, &outcome.fault))) {
        outcome.stage = Stage::Extension;
        outcome.text = kWrongExtensionText;
        outcome.error = ErrorCode::WrongExtension;
        return outcome;
    }
    if (folder || (program && OutputPlaceMissing(request.output, &outcome.fault))) {
        outcome.stage = Stage::Extension;
        outcome.result = kCannotWrite;
        outcome.text = EmbedResultText(kCannotWrite);
        outcome.error = ErrorCode::CannotWrite;
        return outcome;
    }
    // Writing over the message file or the key would destroy what the image
    // is signed from.
    const std::string conflict =
        program
            ? OverwriteConflict(EmbedRoles(
                  request.output, request.source == MessageChannel::File ? request.messageFile : "",
                  request.keyFile))
            : std::string();
    if (!conflict.empty()) {
        outcome.stage = Stage::Extension;
        outcome.result = kCannotWrite;
        outcome.fault.Record("%s", conflict.c_str());
        outcome.error = ErrorCode::Refused;
        return outcome;
    }
    EmbedReport report;
    EmbedOptions options;
    options.previews = request.previews;
    keyed::SecretKey fileKey;
    const keyed::SecretKey* key = nullptr;
    if (!ResolveRequestKey(request.keyFile, request.key, &fileKey, &key, &outcome.keyShared,
                           &outcome.fault)) {
        outcome.stage = Stage::Key;
        outcome.text = kKeyFileErrorText;
        outcome.error = ErrorCode::KeyFile;
        return outcome;
    }
    outcome.stage = Stage::Engine;
    if (key != nullptr) {
        EmbedOptions keyedOptions = options;
        keyedOptions.recover = request.recover;
        outcome.result = SignFile(request.input.c_str(), request.output.c_str(), BitsToBytes(bits),
                                  keyedOptions, request.streaming, *key, &report);
    } else {
        outcome.result = MarkFile(request.input.c_str(), request.output.c_str(), bits, options,
                                  request.streaming, scheme, &report);
    }
    Finish(report, &outcome);
    if (outcome.result == kNotAnImage && program && RefusedForWideSamples(request.input)) {
        outcome.text = kWideSamplesText;
    }
    if (outcome.result == kMessageTooLong && outcome.scheme == SchemeKind::Keyed &&
        outcome.capacityBits == 0) {
        // No message fits at all: the image is under the keyed scheme's size
        // rule, whatever the message's length.
        outcome.fault.Record(
            "'%s' (%dx%d pixels) is too small for a keyed watermark: 64 rows of 32 pixels always "
            "suffice",
            request.input.c_str(), outcome.imageWidth, outcome.imageHeight);
    } else if (outcome.result == kMessageTooLong) {
        const long long pixels = static_cast<long long>(outcome.imageWidth) * outcome.imageHeight;
        const std::string line =
            "the message is " + Count(outcome.messageBits / 8, "byte", "bytes") + ", but '" +
            request.input + "' (" + Count(pixels, "pixel", "pixels") + ") holds at most " +
            Count(std::max(outcome.capacityBits, 0LL) / 8, "byte", "bytes");
        outcome.fault.Record("%s", line.c_str());
    }
    NameFailure(outcome.error, request.input, &outcome.fault);
    return outcome;
}

namespace {

// An embed in memory up to the engine: the message's size and the scheme;
// false when the message is empty, which ends it.
bool ReadyInMemory(const std::string& bytes, const keyed::SecretKey* key, EmbedOutcome* outcome) {
    outcome->messageBits = static_cast<long long>(bytes.size()) * 8;
    if (key != nullptr) {
        outcome->scheme = SchemeKind::Keyed;
    }
    if (bytes.empty()) {
        outcome->text = kEmbedIncompleteText;
        outcome->error = ErrorCode::EmptyMessage;
        outcome->fault.Record("the message is empty");
        return false;
    }
    // Reached only with a message; an empty one returns above and leaves the stage at Incomplete.
    outcome->stage = Stage::Engine;
    return true;
}

}  // namespace

EmbedOutcome EmbedInMemory(cv::Mat& image, const std::string& bytes, const keyed::SecretKey* key,
                           const Scheme& scheme) {
    EmbedOutcome outcome;
    if (!ReadyInMemory(bytes, key, &outcome)) {
        return outcome;
    }
    EmbedReport report;
    if (key != nullptr) {
        outcome.result = KeyedEmbedPixels(image, bytes, *key, &report);
    } else {
        // Kept in a named string because the engine receives a pointer into it.
        const std::string bits = BytesToBits(bytes);
        outcome.result =
            EmbedPixels(image, bits.c_str(), static_cast<int>(bits.size()), scheme, &report);
    }
    Finish(report, &outcome);
    return outcome;
}

EmbedOutcome EmbedPixelsInBands(const cv::Mat& pixels, bool bgr, cv::Mat& out,
                                const std::string& bytes, const keyed::SecretKey* key,
                                const Scheme& scheme, bool recover) {
    EmbedOutcome outcome;
    if (!ReadyInMemory(bytes, key, &outcome)) {
        return outcome;
    }
    if (RecoveryLacksKey(recover, key != nullptr)) {
        outcome.stage = Stage::Incomplete;
        outcome.text = kEmbedIncompleteText;
        outcome.error = ErrorCode::Incomplete;
        outcome.fault.Record("the recovery payload needs a key");
        return outcome;
    }
    const cv::Mat source = OverlapsWithoutBeing(pixels, out) ? pixels.clone() : pixels;
    EmbedReport report;
    if (key != nullptr) {
        outcome.result = KeyedEmbedPixelsInBands(source, bgr, out, bytes, *key, &report, recover);
    } else {
        const std::string bits = BytesToBits(bytes);
        outcome.result = BandEmbedPixels(source, bgr, out, bits.c_str(),
                                         static_cast<int>(bits.size()), scheme, &report);
    }
    Finish(report, &outcome);
    return outcome;
}

}  // namespace lumisign
