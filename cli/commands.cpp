#include "cli/commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "cli/json_writer.h"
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

// Pixels that the file's header claims, or -1 when the header is not readable.
// Reading the header alone keeps the image from being decoded twice.
std::int64_t ClaimedPixels(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(64 * 1024);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const ClaimedSize size = ReadClaimedSize(head.data(), static_cast<std::size_t>(in.gcount()));
    // PNG, PNM and Sun raster headers carry sizes up to 2^32 and beyond, whose
    // product overflows; no image that large loads anyway.
    constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (!size.known || size.width < 0 || size.height < 0 || size.width > kMaxSide ||
        size.height > kMaxSide) {
        return -1;
    }
    return size.width * size.height;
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
    if (options.input.empty()) {
        return FailBeforeEngine(options, kDetectIncompleteText, early);
    }
    if (!HasBmpExtension(options.input)) {
        return FailBeforeEngine(options, kWrongExtensionText, early);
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
        (report.map.empty() || SaveImageChecked(options.mapFile.c_str(), report.map) != 0)) {
        Report(kMapSaveErrorText);
        failure = failure != nullptr ? failure : kMapSaveErrorText;
        writeFailed = true;
    }

    const std::string bytes = BytesFromBits(bits);
    std::string text;
    const bool decodes = MessageText(bytes, &text);
    if (result == kDetectOk && options.hasMessageFile) {
        const int saved = SaveMessageBits(options.messageFile.c_str(), bits.c_str(),
                                          static_cast<int>(bits.size()));
        Report(MessageFileSaveText(saved));
        if (saved != 0) {
            failure = failure != nullptr ? failure : MessageFileSaveText(saved);
            writeFailed = true;
        }
    } else {
        Report(DetectResultText(result));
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
