// A detection's report for C callers: made from the outcome, delivered with
// the entry's code, and freed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "request/outcome_json.h"

#include "capi/api_support.h"

namespace {

using namespace lumisign::capi;

lumisign_verdict VerdictOf(lumisign::Verdict verdict) {
    switch (verdict) {
        case lumisign::Verdict::Authentic:
            return LUMISIGN_AUTHENTIC;
        case lumisign::Verdict::ResizedOrCropped:
            return LUMISIGN_RESIZED_OR_CROPPED;
        case lumisign::Verdict::NoWatermarkForKey:
            return LUMISIGN_NO_WATERMARK_FOR_KEY;
        case lumisign::Verdict::NoWatermark:
            return LUMISIGN_NO_WATERMARK;
        case lumisign::Verdict::NeedsKey:
            return LUMISIGN_NEEDS_KEY;
        case lumisign::Verdict::Unprotected:
            return LUMISIGN_UNPROTECTED;
        default:
            return LUMISIGN_ALTERED;
    }
}

// A block list as row, column pairs; never null when memory suffices, so that
// a restore's empty list is told from no restore.
int* BlockPairs(const std::vector<lumisign::BlockPos>& blocks) {
    auto* pairs =
        static_cast<int*>(std::malloc(std::max<std::size_t>(1, blocks.size()) * 2 * sizeof(int)));
    if (pairs != nullptr) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            pairs[2 * i] = blocks[i].row;
            pairs[2 * i + 1] = blocks[i].col;
        }
    }
    return pairs;
}

}  // namespace

namespace lumisign::capi {

// A new report from a detection's outcome; null when memory ran out.
lumisign_report* NewReport(const lumisign::DetectOutcome& outcome) {
    auto* report = static_cast<lumisign_report*>(std::calloc(1, sizeof(lumisign_report)));
    if (report == nullptr) {
        return nullptr;
    }
    report->verdict = VerdictOf(outcome.verdict);
    report->verdict_name = lumisign::VerdictName(outcome.verdict);
    report->scheme_name = lumisign::SchemeName(outcome.scheme);
    report->keyed = outcome.scheme == lumisign::SchemeKind::Keyed ? 1 : 0;
    report->unprotected_pixels = outcome.unprotectedPixels;
    report->json = HeapText(lumisign::DetectJson(outcome).str());
    report->message_found = outcome.result == lumisign::kDetectOk ? 1 : 0;
    report->message_authentic = outcome.messageAuthentic ? 1 : 0;
    report->message_size = outcome.messageBytes.size();
    report->message = static_cast<unsigned char*>(std::malloc(report->message_size + 1));
    char* detail = static_cast<char*>(std::malloc(outcome.verdictDetail.size() + 1));
    report->detail = detail;
    const std::size_t blocks = static_cast<std::size_t>(outcome.blockRows) * outcome.blockCols;
    if (blocks != 0) {
        report->altered = static_cast<unsigned char*>(std::calloc(blocks, 1));
    }
    const bool restored = outcome.restore == lumisign::RestoreState::kWritten;
    if (restored) {
        report->restored_blocks = BlockPairs(outcome.restored);
        report->unrestorable_blocks = BlockPairs(outcome.unrestorable);
        report->restored_count = outcome.restored.size();
        report->unrestorable_count = outcome.unrestorable.size();
    }
    if (report->message == nullptr || detail == nullptr || report->json == nullptr ||
        (blocks != 0 && report->altered == nullptr) ||
        (restored &&
         (report->restored_blocks == nullptr || report->unrestorable_blocks == nullptr))) {
        lumisign_report_free(report);
        return nullptr;
    }
    std::memcpy(report->message, outcome.messageBytes.data(), report->message_size);
    report->message[report->message_size] = '\0';
    std::memcpy(detail, outcome.verdictDetail.c_str(), outcome.verdictDetail.size() + 1);
    report->block_rows = outcome.blockRows;
    report->block_cols = outcome.blockCols;
    report->grid_top = outcome.gridTop;
    report->grid_left = outcome.gridLeft;
    for (const lumisign::BlockPos& block : outcome.altered) {
        if (block.row >= 0 && block.row < outcome.blockRows && block.col >= 0 &&
            block.col < outcome.blockCols) {
            report->altered[static_cast<std::size_t>(block.row) * outcome.blockCols + block.col] =
                1;
        }
    }
    report->altered_count = outcome.altered.size();
    return report;
}

// path names the image when the outcome's fault does not.
int Deliver(const lumisign::DetectOutcome& outcome, const char* path, lumisign_report** report,
            lumisign_error* error) {
    int code = FromStage(outcome.stage, outcome.result);
    // A restore that fails leaves the check itself a success.
    if (code == LUMISIGN_OK && outcome.error == lumisign::ErrorCode::NotRecoverable) {
        code = LUMISIGN_ERR_NOT_RECOVERABLE;
    } else if (code == LUMISIGN_OK && outcome.error == lumisign::ErrorCode::RestoreSave) {
        code = LUMISIGN_ERR_WRITE;
    }
    if (code != LUMISIGN_OK) {
        return Report(error, code, outcome.fault.empty() ? path : outcome.fault.detail());
    }
    *report = NewReport(outcome);
    return Report(error, *report != nullptr ? LUMISIGN_OK : LUMISIGN_ERR_MEMORY);
}

}  // namespace lumisign::capi

using namespace lumisign::capi;

extern "C" {

void lumisign_report_free(lumisign_report* report) {
    if (report == nullptr) {
        return;
    }
    std::free(report->message);
    std::free(const_cast<char*>(report->detail));
    std::free(report->altered);
    std::free(report->json);
    std::free(report->restored_blocks);
    std::free(report->unrestorable_blocks);
    std::free(report);
}

}  // extern "C"
