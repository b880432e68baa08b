#include "cli/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "cli/json_writer.h"
#include "cli/messages.h"
#include "cli/paths.h"
#include "cli/tamper_map.h"
#include "engine/keyed/key_file.h"
#include "image/band_io.h"
#include "image/image_io.h"
#include "image/opencv_calls.h"
#include "image/preview.h"
#include "message/message_bits.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "request/image_paths.h"
#include "request/result_texts.h"

namespace lumisign::cli {

namespace {

int KeygenImage(const Options& options, Console* con);

// An outcome in the dialog's words, in the user's language.
void Report(Console* con, const char* text) {
    con->err += Say(text);
    con->err += '\n';
}

void PrintJson(Console* con, const JsonObject& object) {
    con->out += object.str() + "\n";
}

// One line that names the file a failure is about.
void Detail(Console* con, const std::string& text) {
    con->err += "lumisign-cli: " + text + "\n";
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// The reason beside the dialog's words for a failed pipeline; the image layer
// has already named the file for a failed save or an oversized image.
void ExplainImageFailure(Console* con, int result, const std::string& path) {
    if (result == kCannotOpen) {
        const std::string reason = OpenFailureReason(path);
        Detail(con,
               "cannot open " + Quoted(path) + ": " + (reason.empty() ? "not readable" : reason));
    } else if (result == kNotAnImage) {
        Detail(con, "cannot read " + Quoted(path) + ": not an image in a format that can be read");
    } else if (result == kBadChannels) {
        Detail(con, "cannot use " + Quoted(path) + ": only grey and colour images are supported");
    }
}

void ExplainTooLong(Console* con, const EmbedOutcome& outcome, const std::string& path) {
    const std::string message = std::to_string(outcome.messageBits / 8) + " bytes";
    const long long pixels = static_cast<long long>(outcome.imageWidth) * outcome.imageHeight;
    Detail(con, "the message is " + message + ", but " + Quoted(path) + " (" +
                    std::to_string(pixels) + " pixels) holds at most " +
                    std::to_string(std::max(outcome.capacityBits, 0LL) / 8) + " bytes");
}

// One line on what the default block code of a saved image leaves out, or
// nothing when every pixel lies in a full 8x8 block.
void NoteUnprotected(Console* con, int width, int height) {
    if (width < 8 || height < 8) {
        Detail(con,
               "not protected: the image has no full 8x8 block, so no change to it can be found");
        return;
    }
    const int columns = width % 8;
    const int rows = height % 8;
    if (columns == 0 && rows == 0) {
        return;
    }
    std::string strips;
    if (columns != 0) {
        strips =
            "the rightmost " + std::to_string(columns) + (columns == 1 ? " column" : " columns");
    }
    if (rows != 0) {
        strips += (strips.empty() ? "the bottom " : " and the bottom ") + std::to_string(rows) +
                  (rows == 1 ? " row" : " rows");
    }
    Detail(con, "not protected: " + strips +
                    " (outside the full 8x8 blocks); changes there cannot be found");
}

// A path that the command reads or writes, for the check that no output
// overwrites another path of the same command.
struct Role {
    const char* what;
    std::string path;
    bool output;
};

// The refusal text when an output is another path of the command, else "".
// Empty paths are left to the checks that report missing input.
std::string OverwriteConflict(const std::vector<Role>& roles) {
    for (std::size_t i = 0; i < roles.size(); ++i) {
        for (std::size_t j = 0; j < roles.size(); ++j) {
            if (i == j || !roles[i].output || roles[i].path.empty() || roles[j].path.empty() ||
                (j > i && roles[j].output)) {
                continue;
            }
            if (SameFile(roles[i].path, roles[j].path)) {
                return std::string("refusing to write ") + roles[i].what + " to " +
                       Quoted(roles[i].path) + ": it is " + roles[j].what + "; nothing was written";
            }
        }
    }
    return "";
}

// A failure found before the engine runs: its text on stderr, and with --json
// an object whose null result says that the engine never ran.
int FailBeforeEngine(Console* con, const Options& options, const char* text, JsonObject json) {
    Report(con, text);
    if (options.json) {
        PrintJson(con, json.AddString("error", text));
    }
    return kExitError;
}

// The same for the tool's own refusal to overwrite a file of the command.
int Refuse(Console* con, const Options& options, const std::string& text, JsonObject json) {
    Detail(con, text);
    if (options.json) {
        PrintJson(con, json.AddString("error", text));
    }
    return kExitError;
}

// The message file's problem in the system's words (the outcome's own detail
// keeps the system's capitalisation, which reads badly after a colon).
void ExplainMessageFileRead(Console* con, const char* problem, const std::string& path) {
    if (std::strcmp(problem, MessageFileReadText(kMessageFileCannotOpen)) == 0) {
        const std::string reason = OpenFailureReason(path);
        Detail(con, "cannot open the message file " + Quoted(path) + ": " +
                        (reason.empty() ? "not readable" : reason));
    } else if (std::strcmp(problem, MessageFileReadText(kMessageFileTooLarge)) == 0) {
        Detail(con, "the message file " + Quoted(path) + " holds more than " +
                        std::to_string(kMaxMessageFileBytes) + " bytes");
    }
}

// The outcome's recorded detail, as the engine would have printed it.
void PrintFaultLines(Console* con, const Fault& fault) {
    con->err += fault.detail();
}

void WarnSharedKey(Console* con, bool shared, const std::string& path) {
    if (shared) {
        Detail(con, "warning: the key file " + Quoted(path) +
                        " can be read by other users; make it private with chmod 600");
    }
}

// Whether a writer takes the path's extension, found as the saving does: the
// run of letters and digits after the last '.'. Our own formats are known
// without loading OpenCV's codecs; any other is theirs to say.
bool HasImageWriter(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    std::string extension;
    for (std::size_t i = dot + 1;
         i < path.size() && std::isalnum(static_cast<unsigned char>(path[i])); ++i) {
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    }
    for (const char* own : {"bmp", "dib", "png", "tif", "tiff"}) {
        if (extension == own) {
            return true;
        }
    }
    Fault ignored;
    const CodecCalls* codecs = OpencvCodecs(&ignored);
    try {
        return !extension.empty() && codecs != nullptr && codecs->haveWriter("map." + extension);
    } catch (const cv::Exception&) {
        return false;
    }
}

// The map through our own band writers where they take the format, else
// through the whole-image saver.
int SaveMap(const std::string& path, const cv::Mat& map) {
    ImageKind kind = ImageKind::Other;
    Fault fault;
    if (!BandWriterFor(path.c_str(), &kind, &fault) || kind == ImageKind::Other) {
        return SaveImageChecked(path.c_str(), map);
    }
    BandFormat format;
    format.width = map.cols;
    format.height = map.rows;
    format.channels = map.channels();
    const ImageExtras none;
    const std::unique_ptr<BandWriter> writer = CreateBandWriter(path.c_str(), format, none, &fault);
    const bool ok =
        writer != nullptr && writer->Write(map, cv::Mat(), &fault) && writer->Finish(none, &fault);
    if (!ok) {
        PrintFault(fault);
    }
    return ok ? 0 : kCannotWrite;
}

// The command line's requests: any lossless format in and out, read and
// written band by band unless a preview is watched.
template <typename Request>
void CommandLineRequest(Request* request) {
    request->streaming = true;
    request->paths = ImagePathRule::Lossless;
}

std::string BlockList(const std::vector<BlockPos>& blocks) {
    std::string out = "[";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        out += (i == 0 ? "[" : ", [") + std::to_string(blocks[i].row) + ", " +
               std::to_string(blocks[i].col) + "]";
    }
    return out + "]";
}

}  // namespace

void Console::Flush() {
    std::fputs(err.c_str(), stderr);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    err.clear();
    out.clear();
}

int RunKeygen(const Options& options) {
    Console console;
    Console* con = &console;
    const int status = KeygenImage(options, con);
    console.Flush();
    return status;
}

int RunEmbed(const Options& options) {
    Console console;
    const int status = EmbedImage(options, JsonObject(), &console);
    console.Flush();
    return status;
}

int RunDetect(const Options& options) {
    Console console;
    const int status = DetectImage(options, JsonObject(), &console);
    console.Flush();
    return status;
}

namespace {

int KeygenImage(const Options& options, Console* con) {
    const keyed::KeyFileResult made = keyed::GenerateKeyFile(options.input);
    if (made.status != keyed::KeyFileStatus::kOk) {
        Detail(con, "cannot create the key file " + Quoted(options.input) + ": " + made.detail);
        return kExitError;
    }
    Detail(con, "new key written to " + Quoted(options.input) + " (readable by its owner only)");
    return kExitOk;
}

}  // namespace

int EmbedImage(const Options& options, const JsonObject& head, Console* con) {
    // The output may replace the input image (the dialog allows that), but not
    // the message file or the key that it is made from.
    std::vector<Role> roles;
    if (options.hasMessageFile || options.hasKey) {
        roles.push_back({"the watermarked image", options.output, true});
    }
    if (options.hasMessageFile) {
        roles.push_back({"the message file", options.messageFile, false});
    }
    if (options.hasKey) {
        roles.push_back({"the key file", options.keyFile, false});
    }
    const std::string conflict = OverwriteConflict(roles);
    if (!conflict.empty()) {
        JsonObject json = head;
        json.AddNull("result").AddNull("capacity_bits").AddNull("message_bits");
        return Refuse(con, options, conflict, json);
    }

    EmbedRequest request;
    request.input = options.input;
    request.output = options.output;
    request.source = options.hasText ? MessageChannel::Text : MessageChannel::File;
    request.text = options.text;
    request.messageFile = options.messageFile;
    request.keyFile = options.keyFile;
    CommandLineRequest(&request);
    const EmbedOutcome outcome = Embed(request);

    // Typed text that GB18030 cannot carry stops the command at once.
    if (outcome.stage == Stage::Message && options.hasText) {
        JsonObject json = head;
        json.AddNull("result").AddNull("capacity_bits").AddNull("message_bits");
        return FailBeforeEngine(con, options, outcome.messageProblem, json);
    }
    if (outcome.messageProblem != nullptr) {
        // Like the dialog: a file that cannot be read is reported, then the
        // empty message stops the command.
        Report(con, outcome.messageProblem);
        ExplainMessageFileRead(con, outcome.messageProblem, options.messageFile);
    }
    JsonObject json = head;
    json.AddNull("result").AddNull("capacity_bits").Add("message_bits", outcome.messageBits);
    if (outcome.stage == Stage::Key || outcome.stage == Stage::Extension) {
        PrintFaultLines(con, outcome.fault);
        return FailBeforeEngine(con, options, outcome.text, json);
    }
    if (outcome.stage != Stage::Engine) {
        return FailBeforeEngine(con, options, outcome.text, json);
    }

    PrintFaultLines(con, outcome.fault);
    Report(con, outcome.text);
    WarnSharedKey(con, outcome.keyShared, options.keyFile);
    if (outcome.ok) {
        // The keyed tags cover every pixel, strips included.
        if (!options.hasKey) {
            NoteUnprotected(con, outcome.imageWidth, outcome.imageHeight);
        }
    } else if (outcome.result == kMessageTooLong) {
        ExplainTooLong(con, outcome, options.input);
    } else {
        ExplainImageFailure(con, outcome.result, options.input);
    }
    if (options.json) {
        JsonObject done = head;
        done.Add("result", outcome.result);
        if (outcome.capacityBits >= 0) {
            done.Add("capacity_bits", outcome.capacityBits);
        } else {
            done.AddNull("capacity_bits");
        }
        done.Add("message_bits", outcome.messageBits);
        done.AddString("scheme", options.hasKey ? "keyed" : "default");
        if (!outcome.ok) {
            done.AddString("error", outcome.text);
        }
        PrintJson(con, done);
    }
    return outcome.ok ? kExitOk : kExitError;
}

int DetectImage(const Options& options, const JsonObject& head, Console* con) {
    JsonObject early = head;
    early.AddNull("result");
    std::vector<Role> roles = {{"the image being checked", options.input, false}};
    if (options.hasKey) {
        roles.push_back({"the key file", options.keyFile, false});
    }
    if (options.hasMap) {
        roles.push_back({"the tamper map", options.mapFile, true});
    }
    if (options.hasMessageFile) {
        roles.push_back({"the message file", options.messageFile, true});
    }
    const std::string conflict = OverwriteConflict(roles);
    if (!conflict.empty()) {
        return Refuse(con, options, conflict, early);
    }
    // Known before the image is examined, so nothing is half done.
    if (!options.input.empty() && options.hasMap && !HasImageWriter(options.mapFile)) {
        Report(con, kMapSaveErrorText);
        Detail(con, "cannot write the tamper map " + Quoted(options.mapFile) +
                        ": its extension names no image format that can be written");
        if (options.json) {
            PrintJson(con, early.AddString("error", kMapSaveErrorText));
        }
        return kExitError;
    }

    DetectRequest request;
    request.image = options.input;
    request.destination = options.hasMessageFile ? MessageChannel::File : MessageChannel::Text;
    request.messageFile = options.messageFile;
    request.keepMap = options.hasMap;
    // The tamper map is what --preview shows of a detection, colour images
    // included (a grey image is its own map), as in the dialog.
    request.map = PreviewWatched();
    request.keyFile = options.keyFile;
    CommandLineRequest(&request);
    const DetectOutcome outcome = Detect(request);
    if (outcome.stage == Stage::Key) {
        PrintFaultLines(con, outcome.fault);
    }
    if (outcome.stage != Stage::Engine && outcome.stage != Stage::MessageFile) {
        return FailBeforeEngine(con, options, outcome.text, early);
    }

    const bool keyed = options.hasKey;
    const bool found = outcome.result == kDetectOk;
    const bool noWatermarkForKey = keyed && outcome.verdict == "no_watermark_for_key";
    PrintFaultLines(con, outcome.fault);
    // The message bits are a diagnostic, shown with --verbose only.
    if (found && options.verbose) {
        con->err += outcome.messageBits + "\n\n";
    }
    const char* failure = found ? nullptr : outcome.text;
    bool writeFailed = false;
    if (outcome.verified && options.hasMap &&
        (outcome.map.empty() ||
         SaveMap(options.mapFile, DrawTamperMap(outcome.map, outcome.altered,
                                                cv::Point(outcome.gridLeft, outcome.gridTop))) !=
             0)) {
        Report(con, kMapSaveErrorText);
        failure = failure != nullptr ? failure : kMapSaveErrorText;
        writeFailed = true;
    }
    if (outcome.stage == Stage::MessageFile) {
        Report(con, outcome.text);
        if (!outcome.ok) {
            failure = failure != nullptr ? failure : outcome.text;
            writeFailed = true;
        }
    } else if (noWatermarkForKey) {
        // One line instead of a map of failing blocks.
        Detail(con, outcome.verdictDetail);
    } else {
        Report(con, outcome.text);
        ExplainImageFailure(con, outcome.result, options.input);
    }
    if (keyed && found && !outcome.messageAuthentic) {
        Detail(con, "the message is not authentic");
    }
    WarnSharedKey(con, outcome.keyShared, options.keyFile);

    if (options.json) {
        JsonObject json = head;
        json.Add("result", outcome.result);
        if (found) {
            json.AddString("message_hex", HexBytes(outcome.messageBytes))
                .Add("message_bits", static_cast<long long>(outcome.messageBits.size()));
            if (outcome.messageDecodes) {
                json.AddString("message", outcome.messageText);
            }
        } else {
            json.AddNull("message_hex").AddNull("message_bits");
        }
        if (outcome.verified) {
            json.Add("block_rows", outcome.blockRows)
                .Add("block_cols", outcome.blockCols)
                .AddRaw("altered_blocks", BlockList(outcome.altered));
        } else {
            json.AddNull("block_rows").AddNull("block_cols").AddNull("altered_blocks");
        }
        json.AddString("scheme", outcome.scheme);
        if (outcome.verdict.empty()) {
            json.AddNull("verdict");
        } else {
            json.AddString("verdict", outcome.verdict);
        }
        json.AddRaw("message_authentic", outcome.messageAuthentic ? "true" : "false");
        if (keyed) {
            if (outcome.verdictDetail.empty()) {
                json.AddNull("verdict_detail");
            } else {
                json.AddString("verdict_detail", outcome.verdictDetail);
            }
            if (outcome.verified && (outcome.gridTop != 0 || outcome.gridLeft != 0)) {
                json.Add("grid_top", outcome.gridTop).Add("grid_left", outcome.gridLeft);
            }
        }
        if (failure != nullptr) {
            json.AddString("error", failure);
        }
        PrintJson(con, json);
    } else if (outcome.verified) {
        // A keyed message is shown only when its tag holds.
        if (found && !options.hasMessageFile && (!keyed || outcome.messageAuthentic)) {
            con->out += outcome.messageText + "\n";
        }
        con->out += "altered blocks: " + std::to_string(outcome.altered.size()) + "\n";
        if (keyed) {
            con->out += "verdict: " + outcome.verdict +
                        (outcome.verdictDetail.empty() ? "" : " (" + outcome.verdictDetail + ")") +
                        "\n";
        }
    }

    if (writeFailed) {
        return kExitError;
    }
    if (keyed) {
        if (noWatermarkForKey) {
            return kExitFindings;
        }
        if (!outcome.verified) {
            return kExitError;
        }
        return outcome.verdict == "authentic" ? kExitOk : kExitFindings;
    }
    if (!outcome.verified) {
        return kExitError;
    }
    return found && outcome.altered.empty() ? kExitOk : kExitFindings;
}

}  // namespace lumisign::cli
