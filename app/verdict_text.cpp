#include "app/verdict_text.h"

#include "request/detect_request.h"
#include "request/result_texts.h"

namespace lumisign::app {

QString VerdictText(const DetectOutcome& outcome) {
    return QString::fromStdString(
        VerdictBoxText(outcome.scheme, outcome.verdict, outcome.reason, outcome.altered.size()));
}

bool VerdictAuthentic(const DetectOutcome& outcome) {
    return outcome.verdict == Verdict::Authentic;
}

}  // namespace lumisign::app
