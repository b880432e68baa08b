#include "request/detect_request.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/pending_files.h"
#include "base/result_codes.h"
#include "engine/band_pipeline.h"
#include "engine/file_checks.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/pipeline.h"
#include "image/content_kind.h"
#include "image/preview.h"
#include "message/message_bits.h"
#include "request/image_paths.h"
#include "request/message_text.h"
#include "request/output_conflicts.h"
#include "request/pixel_copy.h"
#include "request/plural.h"
#include "request/request_key.h"
#include "request/result_texts.h"

namespace lumisign {

namespace {

void DecodeMessage(DetectOutcome* outcome) {
    outcome->messageBytes = BitsToBytes(outcome->messageBits);
    const std::string shown = outcome->messageBytes.substr(0, outcome->messageBytes.find('\0'));
    outcome->messageDecodes = TextOfMessageBytes(shown, &outcome->messageText);
    if (!outcome->messageDecodes) {
        outcome->messageText = shown;
    }
}

Verdict FromKeyed(keyed::Verdict verdict) {
    switch (verdict) {
        case keyed::Verdict::kAuthentic:
            return Verdict::Authentic;
        case keyed::Verdict::kAltered:
            return Verdict::Altered;
        case keyed::Verdict::kResizedOrCropped:
            return Verdict::ResizedOrCropped;
        // Leaves the switch for the return below, which also serves a value outside the enum;
        // without it the function could end with no return value.
        case keyed::Verdict::kNoWatermarkForKey:
            break;
    }
    return Verdict::NoWatermarkForKey;
}

// What the keyed scheme found, into the outcome.
void TakeKeyed(const keyed::KeyedReport& keyedReport, DetectOutcome* outcome) {
    outcome->scheme = SchemeKind::Keyed;
    const bool checked = outcome->result == kDetectOk || outcome->result == kNoEndMarker;
    outcome->verified = checked && keyedReport.verdict != keyed::Verdict::kNoWatermarkForKey;
    if (checked) {
        outcome->verdict = FromKeyed(keyedReport.verdict);
        outcome->verdictDetail = keyedReport.detail;
        outcome->reason = keyedReport.reason;
        outcome->messageAuthentic = keyedReport.message_authentic;
        outcome->gridTop = keyedReport.grid_y;
        outcome->gridLeft = keyedReport.grid_x;
        outcome->firstBlockRow = keyedReport.first_block_row;
        outcome->firstBlockCol = keyedReport.first_block_col;
        outcome->keyedUnverified = keyedReport.unverified_pixels;
        outcome->keyedGrid = keyedReport;
        outcome->keyedGrid.message.clear();
    }
    if (outcome->result == kDetectOk) {
        outcome->messageBits =
            BytesToBits(std::string(keyedReport.message.begin(), keyedReport.message.end()));
    }
}

// What the default scheme can tell. Its block code is public and nothing
// covers the message, so a found message is never called authentic on its
// own: at least one full block must have been checked, and none altered.
void DefaultVerdict(DetectOutcome* outcome) {
    const bool found = outcome->result == kDetectOk;
    const long long blocks = static_cast<long long>(outcome->blockRows) * outcome->blockCols;
    const long long altered = static_cast<long long>(outcome->altered.size());
    if (blocks == 0) {
        outcome->verdict = found ? Verdict::Unprotected : Verdict::NoWatermark;
    } else if (!found && altered == blocks) {
        outcome->verdict = Verdict::NoWatermark;
    } else if (altered != 0 || !found) {
        outcome->verdict = Verdict::Altered;
    } else {
        outcome->verdict = Verdict::Authentic;
    }
    switch (outcome->verdict) {
        case Verdict::Unprotected:
            outcome->reason = VerdictReason::NoFullBlock;
            outcome->verdictDetail =
                "the image has no full 8x8 block, so no change to it can be found";
            break;
        case Verdict::NoWatermark:
            outcome->reason = VerdictReason::NeverWatermarked;
            outcome->verdictDetail =
                "no watermark found: the image was never watermarked, or all of it was replaced";
            break;
        case Verdict::Altered:
            outcome->reason =
                altered == 0 ? VerdictReason::MessageAltered : VerdictReason::BlocksFail;
            outcome->verdictDetail = altered == 0 ? "no message found: the message was altered"
                                                  : Count(altered, "block", "blocks") + " altered" +
                                                        (found ? "" : "; no message found");
            break;
        default:
            break;
    }
}

// Whether the file at path starts as a JPEG does, whatever its name.
bool IsJpegFile(const std::string& path) {
    unsigned char head[3] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return IsJpeg(head, got);
}

// Whether path names a device or a pipe, written in place rather than replaced.
bool IsStream(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

constexpr char kNeedsKeyDetail[] = "the image carries a keyed watermark; check it with its key";

// The engine's report into the outcome: the grid, the verdict and, when
// found, the message.
void Finish(DetectReport* report, DetectOutcome* outcome) {
    outcome->fault.Append(report->fault);
    outcome->text = DetectResultText(outcome->result);
    // The size is kept even when the check failed later, so an outcome can describe an image that
    // loaded but was not checked.
    if (report->width > 0 && report->height > 0) {
        outcome->imageWidth = report->width;
        outcome->imageHeight = report->height;
    }
    // The vectors and Mats are moved out, so the report must not be read for them after this
    // function.
    if (outcome->verified) {
        outcome->blockRows = report->blockRows;
        outcome->blockCols = report->blockCols;
        outcome->altered = std::move(report->altered);
        outcome->map = std::move(report->map);
        outcome->unverified = std::move(report->unverified);
    }
    outcome->restore = report->restore;
    outcome->restored = std::move(report->restored);
    outcome->unrestorable = std::move(report->unrestorable);
    // A restore error is recorded even when the message was found. Conclude then makes the exit
    // class Error, while ok still speaks only of the message.
    if (outcome->restore == RestoreState::kNoPayload ||
        outcome->restore == RestoreState::kNotChecked) {
        outcome->error = ErrorCode::NotRecoverable;
    } else if (outcome->restore == RestoreState::kCannotWrite) {
        outcome->error = ErrorCode::RestoreSave;
    }
    if (outcome->result == kDetectOk) {
        DecodeMessage(outcome);
    }
    // Has to follow the copy above, because DefaultVerdict reads the block counts and altered
    // blocks from the outcome. A keyed verdict was already set by TakeKeyed.
    if (outcome->scheme == SchemeKind::Default && outcome->verified) {
        DefaultVerdict(outcome);
    }
}

// The fields that follow from the verdict: the blocks listed, the pixels
// nothing checked, the exit class and the error of an image that was not
// checked.
void Conclude(DetectOutcome* outcome) {
    // An image never watermarked, or keyed and checked without its key, fails
    // the default code for what it is, not for a change: none of its blocks
    // is altered.
    outcome->blocksListed = outcome->verified && outcome->verdict != Verdict::NoWatermark &&
                            outcome->verdict != Verdict::NeedsKey;
    if (!outcome->blocksListed) {
        outcome->altered.clear();
    }
    if (outcome->imageWidth > 0 && outcome->verdict != Verdict::NotChecked) {
        const long long width = outcome->imageWidth;
        const long long height = outcome->imageHeight;
        if (outcome->scheme == SchemeKind::Default) {
            const long long covered =
                static_cast<long long>(outcome->blockRows) * outcome->blockCols * 64;
            outcome->unprotectedPixels = width * height - covered;
        } else if (outcome->verdict == Verdict::NoWatermarkForKey) {
            outcome->unprotectedPixels = width * height;
        } else {
            outcome->unprotectedPixels = outcome->keyedUnverified;
        }
    }
    outcome->exit = ExitClassOf(outcome->verdict);
    outcome->caveat = VerdictCaveat(outcome->scheme, outcome->verdict);
    if (outcome->verdict == Verdict::NotChecked && outcome->error == ErrorCode::None) {
        outcome->error = ErrorOfResult(outcome->result);
        if (outcome->error == ErrorCode::None) {
            outcome->error = ErrorCode::Internal;
        }
    }
    if (outcome->error != ErrorCode::None) {
        outcome->exit = ExitClass::Error;
    }
}

// The default scheme cannot tell a keyed image from one never watermarked or
// altered: the flat areas of a keyed photo pass the default code by chance.
// The keyed header's public fields can, so they are looked for before any
// finding of the default scheme stands; only an image whose every block
// passes and whose message reads is known not to be keyed.
template <typename Probe>
void LookForKeyedHeader(DetectOutcome* outcome, Probe&& carriesKeyedHeader) {
    if (outcome->scheme == SchemeKind::Default && outcome->verdict != Verdict::NotChecked &&
        outcome->verdict != Verdict::Authentic && carriesKeyedHeader()) {
        outcome->verdict = Verdict::NeedsKey;
        outcome->reason = VerdictReason::KeyedWatermark;
        outcome->verdictDetail = kNeedsKeyDetail;
    }
}

}  // namespace

void AsProgram(DetectRequest* request) {
    request->streaming = true;
    request->paths = ImagePathRule::Lossless;
}

void MapWhenPreviewed(DetectRequest* request) {
    request->map = request->previews && PreviewWatched();
}

namespace {

DetectOutcome DetectHeld(const DetectRequest& request, const Scheme& scheme);

// What a detection said it wrote and did not, once its files were kept from
// their targets: the message was read, not saved; the restore not written.
void NothingReplaced(const DetectRequest& request, DetectOutcome* outcome) {
    if (outcome->ok && request.destination == MessageChannel::File &&
        !IsStream(request.messageFile)) {
        outcome->ok = false;
        outcome->text = DetectResultText(kDetectOk);
        outcome->fault.Record("the message file '%s' was not written; an old one is as it was",
                              request.messageFile.c_str());
    }
    if (outcome->restore == RestoreState::kWritten) {
        outcome->restore = RestoreState::kCannotWrite;
        outcome->fault.Record("the restored image '%s' was not written; an old one is as it was",
                              request.restoreFile.c_str());
    }
    outcome->exit = ExitClass::Error;
}

}  // namespace

DetectOutcome Detect(const DetectRequest& request, const Scheme& scheme) {
    PlacementHold hold;
    DetectOutcome outcome = DetectHeld(request, scheme);
    if (outcome.error != ErrorCode::None) {
        NothingReplaced(request, &outcome);  // the hold removes what was written
        return outcome;
    }
    if (request.writeAlso && !request.writeAlso(&outcome)) {
        NothingReplaced(request, &outcome);
        return outcome;
    }
    if (!hold.Release()) {
        outcome.fault.Record("cannot put the detection's files in place: %s",
                             SystemReason(errno).c_str());
        outcome.error = ErrorCode::Internal;
        NothingReplaced(request, &outcome);
    }
    return outcome;
}

namespace {

DetectOutcome DetectHeld(const DetectRequest& request, const Scheme& scheme) {
    DetectOutcome outcome;
    if (NamesKey(request.keyFile, request.key)) {
        outcome.scheme = SchemeKind::Keyed;
    }
    if (request.image.empty() ||
        RestoreLacksKey(!request.restoreFile.empty(), NamesKey(request.keyFile, request.key))) {
        outcome.text = kDetectIncompleteText;
        outcome.error = ErrorCode::Incomplete;
        if (!request.image.empty()) {
            outcome.fault.Record("restoring needs the image's key");
        }
        Conclude(&outcome);
        return outcome;
    }
    // A program's output that is a folder is refused before anything is
    // read, as embed's output is, whatever its name's extension says; so is
    // one that is another path of the request.
    if (request.paths == ImagePathRule::Lossless) {
        const std::string conflict = OverwriteConflict(
            DetectRoles(request.image, request.keyFile, "", request.restoreFile,
                        request.destination == MessageChannel::File ? request.messageFile : ""));
        if (!conflict.empty()) {
            outcome.stage = Stage::Extension;
            outcome.result = kCannotWrite;
            outcome.fault.Record("%s", conflict.c_str());
            outcome.error = ErrorCode::Refused;
            Conclude(&outcome);
            return outcome;
        }
        const bool restoreFolder =
            !request.restoreFile.empty() &&
            OutputIsFolder(request.restoreFile, "the restored image", &outcome.fault);
        const bool messageFolder =
            !restoreFolder && request.destination == MessageChannel::File &&
            OutputIsFolder(request.messageFile, "the message file", &outcome.fault);
        if (restoreFolder || messageFolder) {
            outcome.stage = Stage::Extension;
            outcome.result = kCannotWrite;
            outcome.text = messageFolder ? MessageFileSaveText(kMessageFileCannotCreate) : nullptr;
            outcome.error = messageFolder ? ErrorCode::MessageFileCreate : ErrorCode::RestoreSave;
            Conclude(&outcome);
            return outcome;
        }
    }
    // The restored image is an image written like embed's output, by the
    // same rule, so no front end allows a lossy one that another refuses.
    if (!InputPathAccepted(request.image, request.paths) ||
        (!request.restoreFile.empty() &&
         !OutputPathAccepted(request.restoreFile, request.paths, &outcome.fault))) {
        outcome.stage = Stage::Extension;
        outcome.text = kWrongExtensionText;
        outcome.error = ErrorCode::WrongExtension;
        Conclude(&outcome);
        return outcome;
    }
    DetectOptions options;
    options.map = request.map;
    options.keepMap = request.keepMap;
    options.previews = request.previews;
    options.restorePath = request.restoreFile.empty() ? nullptr : request.restoreFile.c_str();
    DetectReport report;
    keyed::SecretKey fileKey;
    const keyed::SecretKey* key = nullptr;
    if (!ResolveRequestKey(request.keyFile, request.key, &fileKey, &key, &outcome.keyShared,
                           &outcome.fault)) {
        outcome.stage = Stage::Key;
        outcome.text = kKeyFileErrorText;
        outcome.error = ErrorCode::KeyFile;
        Conclude(&outcome);
        return outcome;
    }
    outcome.stage = Stage::Engine;
    if (key != nullptr) {
        keyed::KeyedReport keyedReport;
        outcome.result = KeyedCheckFile(request.image.c_str(), options, request.streaming, *key,
                                        &keyedReport, &report);
        TakeKeyed(keyedReport, &outcome);
        // Nothing verifies in a JPEG because its encoder dropped the low bits,
        // whichever key is tried: say that instead of blaming the key.
        if (outcome.verdict == Verdict::NoWatermarkForKey && IsJpegFile(request.image)) {
            outcome.reason = VerdictReason::LossyReencode;
            outcome.verdictDetail = kLossyKeyedDetail;
        }
    } else {
        outcome.result = CheckFile(request.image.c_str(), options, request.streaming, scheme,
                                   &outcome.messageBits, &report);
        outcome.verified = outcome.result == kDetectOk || outcome.result == kNoEndMarker;
    }
    Finish(&report, &outcome);
    if (outcome.result == kNotAnImage && request.paths == ImagePathRule::Lossless &&
        RefusedForWideSamples(request.image)) {
        outcome.text = kWideSamplesText;
    }
    LookForKeyedHeader(&outcome, [&] { return KeyedHeaderInFile(request.image.c_str()); });
    if (outcome.result == kDetectOk && request.destination == MessageChannel::File) {
        outcome.stage = Stage::MessageFile;
        // A device or a pipe (/dev/stdout, a terminal) gets the message as
        // standard output shows it, ended by a newline, so that what is
        // written there next starts a line of its own.
        const std::string bits =
            outcome.messageBits +
            (IsStream(request.messageFile) ? BytesToBits("\n") : std::string());
        const int saved = SaveMessageBits(request.messageFile.c_str(), bits.c_str(),
                                          static_cast<int>(bits.size()), &outcome.fault);
        outcome.text = MessageFileSaveText(saved);
        outcome.ok = saved == kMessageFileOk;
        if (!outcome.ok) {
            outcome.error = ErrorCode::MessageFileCreate;
        }
    } else {
        outcome.ok = outcome.result == kDetectOk;
    }
    Conclude(&outcome);
    if (outcome.stage == Stage::Engine) {
        NameFailure(outcome.error, request.image, &outcome.fault);
    }
    return outcome;
}

}  // namespace

DetectOutcome DetectInMemory(cv::Mat& image, const keyed::SecretKey* key, bool keepMap,
                             const Scheme& scheme) {
    DetectOutcome outcome;
    DetectOptions options;
    options.keepMap = keepMap;
    options.previews = false;
    DetectReport report;
    outcome.stage = Stage::Engine;
    // Looked for before any block is painted; it reads a thousand samples.
    const bool keyedHeader = key == nullptr && keyed::CarriesKeyedHeader(image);
    if (key != nullptr) {
        keyed::KeyedReport keyedReport;
        outcome.result = KeyedDetectPixels(image, options, *key, &keyedReport, &report);
        TakeKeyed(keyedReport, &outcome);
    } else {
        outcome.result = DetectPixels(image, options, scheme, &outcome.messageBits, &report);
        outcome.verified = outcome.result == kDetectOk || outcome.result == kNoEndMarker;
    }
    Finish(&report, &outcome);
    // Hands over the answer taken earlier, since DetectPixels may have painted over the samples by
    // now.
    LookForKeyedHeader(&outcome, [&] { return keyedHeader; });
    outcome.ok = outcome.result == kDetectOk;
    Conclude(&outcome);
    return outcome;
}

DetectOutcome DetectPixelsInBands(const cv::Mat& pixels, bool bgr, const Scheme& scheme) {
    DetectOutcome outcome;
    DetectReport report;
    outcome.stage = Stage::Engine;
    outcome.result = BandDetectPixels(pixels, bgr, scheme, &outcome.messageBits, &report);
    outcome.verified = outcome.result == kDetectOk || outcome.result == kNoEndMarker;
    Finish(&report, &outcome);
    LookForKeyedHeader(&outcome, [&] { return keyed::CarriesKeyedHeader(pixels, !bgr); });
    outcome.ok = outcome.result == kDetectOk;
    Conclude(&outcome);
    return outcome;
}

DetectOutcome DetectCallerPixels(const cv::Mat& pixels, bool bgr, const keyed::SecretKey* key) {
    if (key == nullptr) {
        return DetectPixelsInBands(pixels, bgr);
    }
    DetectOutcome outcome;
    DetectReport report;
    keyed::KeyedReport keyedReport;
    outcome.stage = Stage::Engine;
    outcome.result = KeyedBandDetectPixels(pixels, bgr, *key, &keyedReport, &report);
    TakeKeyed(keyedReport, &outcome);
    Finish(&report, &outcome);
    outcome.ok = outcome.result == kDetectOk;
    Conclude(&outcome);
    return outcome;
}

DetectOutcome RestoreCallerPixels(const cv::Mat& pixels, bool bgr, const keyed::SecretKey& key,
                                  cv::Mat& restored) {
    DetectOutcome outcome;
    DetectReport report;
    keyed::KeyedReport keyedReport;
    outcome.stage = Stage::Engine;
    const cv::Mat source = OverlapsWithoutBeing(pixels, restored) ? pixels.clone() : pixels;
    outcome.result = KeyedRestorePixels(source, bgr, key, restored, &keyedReport, &report);
    TakeKeyed(keyedReport, &outcome);
    Finish(&report, &outcome);
    outcome.ok = outcome.result == kDetectOk;
    Conclude(&outcome);
    return outcome;
}

}  // namespace lumisign
