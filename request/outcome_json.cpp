#include "request/outcome_json.h"

#include <string>

#include "base/result_codes.h"

namespace lumisign {

namespace {

// The blocks in the signed grid's numbers: the grid's own plus its first block's.
std::string BlockList(const std::vector<BlockPos>& blocks, long long firstRow, long long firstCol) {
    // With firstRow 10 and firstCol 20, a single block at row 2, column 3 gives [[12, 23]]; an
    // empty vector gives [].
    std::string out = "[";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        out += (i == 0 ? "[" : ", [") + std::to_string(blocks[i].row + firstRow) + ", " +
               std::to_string(blocks[i].col + firstCol) + "]";
    }
    return out + "]";
}

void AddError(JsonObject* json, ErrorCode error) {
    json->AddStringOrNull("error", ErrorEnglish(error));
    json->AddStringOrNull("error_code", ErrorCodeName(error));
}

}  // namespace

JsonObject DetectJson(const DetectOutcome& outcome) {
    JsonObject json;
    const bool ran = outcome.stage == Stage::Engine || outcome.stage == Stage::MessageFile;
    if (ran) {
        json.Add("result", outcome.result);
    } else {
        json.AddNull("result");
    }
    if (outcome.result == kDetectOk) {
        json.AddString("message_hex", HexBytes(outcome.messageBytes))
            .Add("message_bits", static_cast<long long>(outcome.messageBits.size()));
        if (outcome.messageDecodes) {
            json.AddString("message", outcome.messageText);
        } else {
            json.AddNull("message");
        }
    } else {
        json.AddNull("message_hex").AddNull("message_bits").AddNull("message");
    }
    if (outcome.verified) {
        json.Add("block_rows", outcome.blockRows).Add("block_cols", outcome.blockCols);
    } else {
        json.AddNull("block_rows").AddNull("block_cols");
    }
    // No list where no block carries a watermark to be altered, as for no
    // keyed watermark under a key.
    if (outcome.blocksListed) {
        json.AddRaw("altered_blocks",
                    BlockList(outcome.altered, outcome.firstBlockRow, outcome.firstBlockCol));
    } else {
        json.AddNull("altered_blocks");
    }
    if (outcome.restore == RestoreState::kWritten) {
        json.AddRaw("restored_blocks", BlockList(outcome.restored, 0, 0))
            .AddRaw("unrestorable_blocks", BlockList(outcome.unrestorable, 0, 0));
    } else if (outcome.restore != RestoreState::kNotAsked) {
        json.AddNull("restored_blocks").AddNull("unrestorable_blocks");
    }
    if (outcome.unprotectedPixels >= 0) {
        json.Add("unprotected_pixels", outcome.unprotectedPixels)
            .Add("unverified_pixels", outcome.unprotectedPixels);
    } else {
        json.AddNull("unprotected_pixels").AddNull("unverified_pixels");
    }
    json.AddString("scheme", SchemeName(outcome.scheme))
        .AddString("guarantee", SchemeGuarantee(outcome.scheme))
        .AddStringOrNull("verdict", VerdictName(outcome.verdict))
        .AddStringOrNull("verdict_detail",
                         outcome.verdictDetail.empty() ? nullptr : outcome.verdictDetail.c_str())
        .AddStringOrNull("verdict_reason", VerdictReasonName(outcome.reason))
        .AddBool("message_authentic", outcome.messageAuthentic)
        .Add("grid_top", outcome.gridTop)
        .Add("grid_left", outcome.gridLeft);
    AddError(&json, outcome.error);
    return json;
}

JsonObject EmbedJson(const EmbedOutcome& outcome) {
    JsonObject json;
    if (outcome.stage == Stage::Engine) {
        json.Add("result", outcome.result);
    } else {
        json.AddNull("result");
    }
    if (outcome.capacityBits >= 0) {
        json.Add("capacity_bits", outcome.capacityBits);
    } else {
        json.AddNull("capacity_bits");
    }
    json.Add("message_bits", outcome.messageBits)
        .AddString("scheme", SchemeName(outcome.scheme))
        .AddString("guarantee", SchemeGuarantee(outcome.scheme));
    AddError(&json, outcome.error);
    return json;
}

DetectOutcome DetectRefused(ErrorCode error) {
    DetectOutcome outcome;
    outcome.error = error;
    outcome.exit = ExitClass::Error;
    return outcome;
}

EmbedOutcome EmbedRefused(ErrorCode error, long long messageBits) {
    EmbedOutcome outcome;
    outcome.error = error;
    outcome.messageBits = messageBits;
    return outcome;
}

}  // namespace lumisign
