#include "request/signed_json.h"
#include "request/detect_verdict.h"

#include <ctime>
#include <string>

namespace lumisign {
namespace {

void AddError(JsonObject* json, ErrorCode error) {
    json->AddStringOrNull("error", ErrorEnglish(error));
    json->AddStringOrNull("error_code", ErrorCodeName(error));
}

// Seconds since 1970 as RFC 3339 in UTC.
std::string Utc(std::uint64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32];
    if (gmtime_r(&when, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return "";
    }
    return text;
}

}  // namespace

JsonObject SignedEmbedJson(const SignedEmbedOutcome& outcome) {
    JsonObject json;
    if (outcome.result != 0) {
        json.Add("result", outcome.result);
    } else {
        json.AddNull("result");
    }
    if (outcome.capacityBits >= 0) {
        json.Add("capacity_bits", outcome.capacityBits);
    } else {
        json.AddNull("capacity_bits");
    }
    json.Add("message_bits", outcome.messageBits).AddString("scheme", "signed");
    json.AddString("guarantee", SignedSchemeGuarantee());
    if (outcome.keyId.empty()) {
        json.AddNull("signer_key_id");
    } else {
        json.AddString("signer_key_id", outcome.keyId);
    }
    AddError(&json, outcome.error);
    return json;
}

JsonObject SignedDetectJson(const SignedDetectOutcome& outcome) {
    using signed_scheme::SignedVerdict;
    JsonObject json;
    json.AddString("scheme", "signed").AddString("guarantee", SignedSchemeGuarantee());
    const signed_scheme::SignedReport& report = outcome.report;
    if (!outcome.checked) {
        json.AddNull("verdict").AddNull("verdict_reason").AddNull("verdict_detail");
        json.AddNull("signer_key_id").AddNull("signer_name").AddNull("signed_at");
        json.AddNull("altered_blocks").AddNull("altered_tiles").AddNull("unverified_pixels");
        json.AddNull("message").AddNull("message_hex").AddBool("message_authentic", false);
        AddError(&json, outcome.error);
        return json;
    }
    json.AddString("verdict", signed_scheme::SignedVerdictName(report.verdict))
        .AddStringOrNull("verdict_reason", VerdictReasonName(report.reason))
        .AddStringOrNull("verdict_detail", report.detail.empty() ? nullptr : report.detail.c_str());
    if (outcome.keyId.empty()) {
        json.AddNull("signer_key_id");
    } else {
        json.AddString("signer_key_id", outcome.keyId);
    }
    if (report.signer_name.empty()) {
        json.AddNull("signer_name");
    } else {
        json.AddString("signer_name", report.signer_name);
    }
    if (report.key_found) {
        json.AddString("signed_at", Utc(report.signed_at));
    } else {
        json.AddNull("signed_at");
    }
    // Blocks and tiles are a finding only where signatures were checked.
    const bool checkedBlocks =
        report.verdict == SignedVerdict::kAuthentic || report.verdict == SignedVerdict::kAltered;
    if (checkedBlocks) {
        std::string blocks = "[";
        for (int i = 0; i < report.block_rows; ++i) {
            for (int j = 0; j < report.block_cols; ++j) {
                if (report.blocks[static_cast<std::size_t>(i) * report.block_cols + j] == 1) {
                    blocks += (blocks.size() == 1 ? "[" : ", [") + std::to_string(i) + ", " +
                              std::to_string(j) + "]";
                }
            }
        }
        std::string tiles = "[";
        for (const signed_scheme::TilePos& tile : report.altered_tiles) {
            tiles += (tiles.size() == 1 ? "" : ", ") + std::string("{\"row\": ") +
                     std::to_string(tile.row) + ", \"first_col\": " + std::to_string(tile.first) +
                     ", \"cols\": " + std::to_string(tile.width) + "}";
        }
        json.Add("block_rows", report.block_rows)
            .Add("block_cols", report.block_cols)
            .AddRaw("altered_blocks", blocks + "]")
            .AddRaw("altered_tiles", tiles + "]");
    } else {
        json.AddNull("block_rows").AddNull("block_cols");
        json.AddNull("altered_blocks").AddNull("altered_tiles");
    }
    json.Add("unverified_pixels", report.unverified_pixels);
    if (checkedBlocks && !report.message.empty()) {
        if (outcome.messageDecodes) {
            json.AddString("message", outcome.messageText);
        } else {
            json.AddNull("message");
        }
        json.AddString("message_hex",
                       HexBytes(std::string(report.message.begin(), report.message.end())));
    } else {
        json.AddNull("message").AddNull("message_hex");
    }
    json.AddBool("message_authentic", report.message_authentic);
    AddError(&json, outcome.error);
    return json;
}

}  // namespace lumisign
