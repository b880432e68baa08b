#include "cli/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "cli/json_writer.h"
#include "cli/paths.h"
#include "cli/tamper_map.h"
#include "engine/pipeline.h"
#include "image/claimed_size.h"
#include "image/image_io.h"
#include "message/message_bits.h"
#include "message/text_encoding.h"
#include "request/image_paths.h"
#include "request/result_texts.h"

namespace lumisign::cli {

namespace {

void Report(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

void PrintJson(const JsonObject& object) {
    std::printf("%s\n", object.str().c_str());
}

// The picture size that the file's header claims; unknown when the header is
// not readable, or the file is not a regular one (a pipe must not be read
// ahead of the engine). Reading the header alone keeps the image from being
// decoded twice.
ClaimedSize ClaimedDimensions(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ClaimedSize();
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(64 * 1024);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    ClaimedSize size = ReadClaimedSize(head.data(), static_cast<std::size_t>(in.gcount()));
    // PNG, PNM and Sun raster headers carry sizes up to 2^32 and beyond, whose
    // product overflows; no image that large loads anyway.
    constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (size.width < 0 || size.height < 0 || size.width > kMaxSide || size.height > kMaxSide) {
        size.known = false;
    }
    return size;
}

// Pixels that the file's header claims, or -1 when that is not known.
std::int64_t ClaimedPixels(const std::string& path) {
    const ClaimedSize size = ClaimedDimensions(path);
    return size.known ? size.width * size.height : -1;
}

// One line that names the file a failure is about.
void Detail(const std::string& text) {
    std::fprintf(stderr, "lumisign-cli: %s\n", text.c_str());
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// The reason beside the dialog's words for a failed pipeline; the image layer
// has already named the file for a failed save or an oversized image.
void ExplainImageFailure(int result, const std::string& path) {
    if (result == kCannotOpen) {
        const std::string reason = OpenFailureReason(path);
        Detail("cannot open " + Quoted(path) + ": " + (reason.empty() ? "not readable" : reason));
    } else if (result == kNotAnImage) {
        Detail("cannot read " + Quoted(path) + ": not an image in a format that can be read");
    } else if (result == kBadChannels) {
        Detail("cannot use " + Quoted(path) + ": only grey and colour images are supported");
    }
}

void ExplainTooLong(const std::string& path, std::size_t messageBits) {
    const std::string message = std::to_string(messageBits / 8) + " bytes";
    const std::int64_t pixels = ClaimedPixels(path);
    if (pixels < 0) {
        Detail("the message (" + message + ") does not fit in " + Quoted(path));
        return;
    }
    // Each pixel carries one message bit; 33 of them are the end marker's and a spare.
    const std::int64_t bits = std::max<std::int64_t>(pixels - 33, 0);
    Detail("the message is " + message + ", but " + Quoted(path) + " (" + std::to_string(pixels) +
           " pixels) holds at most " + std::to_string(bits / 8) + " bytes");
}

// One line on what the block code of a saved image leaves out, or nothing when
// every pixel lies in a full 8x8 block.
void NoteUnprotected(const std::string& output) {
    const ClaimedSize size = ClaimedDimensions(output);
    if (!size.known) {
        return;
    }
    if (size.width < 8 || size.height < 8) {
        Detail("not protected: the image has no full 8x8 block, so no change to it can be found");
        return;
    }
    const std::int64_t columns = size.width % 8;
    const std::int64_t rows = size.height % 8;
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
    Detail("not protected: " + strips +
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

std::string BitsFromBytes(const std::string& bytes) {
    std::string bits(bytes.size() * 8, '0');
    TextToBits(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
               bits.data());
    return bits;
}

std::string BytesFromBits(const std::string& bits) {
    std::string bytes(bits.size() / 8, '\0');
    BitsToText(bits.data(), static_cast<int>(bits.size()),
               reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

// The message as the dialog shows it: up to the first zero byte, in UTF-8.
// False when those bytes are not GB18030; *utf8 then holds them unchanged.
bool MessageText(const std::string& bytes, std::string* utf8) {
    const std::string shown = bytes.substr(0, bytes.find('\0'));
    if (Gb18030ToUtf8(shown, utf8)) {
        return true;
    }
    *utf8 = shown;
    return false;
}

// A failure found before the engine runs: its text on stderr, and with --json
// an object whose null result says that the engine never ran.
int FailBeforeEngine(const Options& options, const char* text, JsonObject json) {
    Report(text);
    if (options.json) {
        PrintJson(json.AddString("error", text));
    }
    return kExitError;
}

// The same for the tool's own refusal to overwrite a file of the command.
int Refuse(const Options& options, const std::string& text, JsonObject json) {
    Detail(text);
    if (options.json) {
        PrintJson(json.AddString("error", text));
    }
    return kExitError;
}

void ExplainMessageFileRead(int loaded, const std::string& path) {
    if (loaded == -4) {
        const std::string reason = OpenFailureReason(path);
        Detail("cannot open the message file " + Quoted(path) + ": " +
               (reason.empty() ? "not readable" : reason));
    } else if (loaded == -2) {
        Detail("the message file " + Quoted(path) + " holds more than 1000 bytes");
    }
}

// Whether the image library has a writer for the path's extension, found as
// the saving does: the run of letters and digits after the last '.'.
bool HasImageWriter(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    std::string extension;
    for (std::size_t i = dot + 1;
         i < path.size() && std::isalnum(static_cast<unsigned char>(path[i])); ++i) {
        extension += path[i];
    }
    try {
        return !extension.empty() && cv::haveImageWriter("map." + extension);
    } catch (const cv::Exception&) {
        return false;
    }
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

int RunEmbed(const Options& options) {
    // The output may replace the input image (the dialog allows that), but not
    // the message file that it is made from.
    std::vector<Role> roles;
    if (options.hasMessageFile) {
        roles.push_back({"the watermarked image", options.output, true});
        roles.push_back({"the message file", options.messageFile, false});
    }
    const std::string conflict = OverwriteConflict(roles);
    if (!conflict.empty()) {
        JsonObject json;
        json.AddNull("result").AddNull("capacity_bits").AddNull("message_bits");
        return Refuse(options, conflict, json);
    }

    std::string bits;
    if (options.hasText) {
        std::string bytes;
        if (!Utf8ToGb18030(options.text, &bytes)) {
            JsonObject json;
            json.AddNull("result").AddNull("capacity_bits").AddNull("message_bits");
            return FailBeforeEngine(options, kMessageEncodingText, json);
        }
        bits = BitsFromBytes(bytes);
    } else {
        // Like the dialog: a file that cannot be read is reported, then the
        // empty message stops the command below.
        const int loaded = LoadMessageBits(options.messageFile.c_str(), &bits);
        if (const char* text = MessageFileReadText(loaded)) {
            Report(text);
            ExplainMessageFileRead(loaded, options.messageFile);
            bits.clear();
        }
    }

    JsonObject json;
    json.AddNull("result")
        .AddNull("capacity_bits")
        .Add("message_bits", static_cast<long long>(bits.size()));
    if (options.input.empty() || options.output.empty() || bits.empty()) {
        return FailBeforeEngine(options, kEmbedIncompleteText, json);
    }
    if (!HasBmpExtension(options.input) || !HasBmpExtension(options.output)) {
        return FailBeforeEngine(options, kWrongExtensionText, json);
    }

    // Read before embedding: the output may overwrite the input.
    const std::int64_t pixels = options.json ? ClaimedPixels(options.input) : -1;
    const int result = EmbedWatermark(options.input.c_str(), options.output.c_str(), bits.c_str());
    const char* text = EmbedResultText(result);
    Report(text);
    if (result == kEmbedOk) {
        NoteUnprotected(options.output);
    } else if (result == kMessageTooLong) {
        ExplainTooLong(options.input, bits.size());
    } else {
        ExplainImageFailure(result, options.input);
    }
    if (options.json) {
        JsonObject done;
        done.Add("result", result);
        if (pixels >= 0) {
            done.Add("capacity_bits", pixels - 33);
        } else {
            done.AddNull("capacity_bits");
        }
        done.Add("message_bits", static_cast<long long>(bits.size()));
        if (result != kEmbedOk) {
            done.AddString("error", text);
        }
        PrintJson(done);
    }
    return result == kEmbedOk ? kExitOk : kExitError;
}

int RunDetect(const Options& options) {
    JsonObject early;
    early.AddNull("result");
    std::vector<Role> roles = {{"the image being checked", options.input, false}};
    if (options.hasMap) {
        roles.push_back({"the tamper map", options.mapFile, true});
    }
    if (options.hasMessageFile) {
        roles.push_back({"the message file", options.messageFile, true});
    }
    const std::string conflict = OverwriteConflict(roles);
    if (!conflict.empty()) {
        return Refuse(options, conflict, early);
    }
    if (options.input.empty()) {
        return FailBeforeEngine(options, kDetectIncompleteText, early);
    }
    if (!HasBmpExtension(options.input)) {
        return FailBeforeEngine(options, kWrongExtensionText, early);
    }
    // Known before the image is examined, so nothing is half done.
    if (options.hasMap && !HasImageWriter(options.mapFile)) {
        Report(kMapSaveErrorText);
        Detail("cannot write the tamper map " + Quoted(options.mapFile) +
               ": its extension names no image format that can be written");
        if (options.json) {
            PrintJson(early.AddString("error", kMapSaveErrorText));
        }
        return kExitError;
    }

    DetectReport report;
    report.keepMap = options.hasMap;
    std::string bits;
    const int result = DetectWatermark(options.input.c_str(), &bits, &report);
    // Verification ran (and the tamper map exists) exactly when these come back.
    const bool verified = result == kDetectOk || result == kNoEndMarker;

    const char* failure = result == kDetectOk ? nullptr : DetectResultText(result);
    bool writeFailed = false;
    if (verified && options.hasMap &&
        (report.map.empty() || SaveImageChecked(options.mapFile.c_str(),
                                                DrawTamperMap(report.map, report.altered)) != 0)) {
        Report(kMapSaveErrorText);
        failure = failure != nullptr ? failure : kMapSaveErrorText;
        writeFailed = true;
    }

    const std::string bytes = BytesFromBits(bits);
    std::string text;
    const bool decodes = MessageText(bytes, &text);
    if (result == kDetectOk && options.hasMessageFile) {
        errno = 0;
        const int saved = SaveMessageBits(options.messageFile.c_str(), bits.c_str(),
                                          static_cast<int>(bits.size()));
        const int saveError = errno;
        Report(MessageFileSaveText(saved));
        if (saved != 0) {
            Detail("cannot write the message file " + Quoted(options.messageFile) +
                   (saveError != 0 ? ": " + ErrorText(saveError) : std::string()));
            failure = failure != nullptr ? failure : MessageFileSaveText(saved);
            writeFailed = true;
        }
    } else {
        Report(DetectResultText(result));
        ExplainImageFailure(result, options.input);
    }

    if (options.json) {
        JsonObject json;
        json.Add("result", result);
        if (result == kDetectOk) {
            json.AddString("message_hex", HexBytes(bytes))
                .Add("message_bits", static_cast<long long>(bits.size()));
            if (decodes) {
                json.AddString("message", text);
            }
        } else {
            json.AddNull("message_hex").AddNull("message_bits");
        }
        if (verified) {
            json.Add("block_rows", report.blockRows)
                .Add("block_cols", report.blockCols)
                .AddRaw("altered_blocks", BlockList(report.altered));
        } else {
            json.AddNull("block_rows").AddNull("block_cols").AddNull("altered_blocks");
        }
        if (failure != nullptr) {
            json.AddString("error", failure);
        }
        PrintJson(json);
    } else if (verified) {
        if (result == kDetectOk && !options.hasMessageFile) {
            std::printf("%s\n", text.c_str());
        }
        std::printf("altered blocks: %zu\n", report.altered.size());
    }

    if (!verified || writeFailed) {
        return kExitError;
    }
    return result == kDetectOk && report.altered.empty() ? kExitOk : kExitFindings;
}

}  // namespace lumisign::cli
