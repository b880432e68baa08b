// The Detect button: the request checks the image path, runs the engine and
// writes the message file; the dialog shows the outcome, the keyed scheme's
// verdict, the extracted message in edit 1015, and echoes the found bits as
// detection always did.
#include <string>

#include "app/lumisign_dlg.h"
#include "app/message_text.h"
#include "app/resource_ids.h"
#include "app/verdict_text.h"
#include "base/fault.h"
#include "base/result_codes.h"
#include "engine/pipeline.h"
#include "image/preview.h"
#include "request/detect_request.h"

using namespace lumisign::app;

void CLumisignDlg::OnDetect() {
    UpdateData(true);

    lumisign::DetectRequest request;
    request.image = LocalPath(GetDlgItemText(IDC_TARGET_PATH));
    request.keyFile = LocalPath(GetDlgItemText(IDC_KEY_PATH));
    if (m_source == 1) {
        request.destination = lumisign::MessageChannel::Text;
    } else {
        request.destination = lumisign::MessageChannel::File;
        request.messageFile = LocalPath(m_message);
    }
    // The tamper map is painted and shown only when its preview would be seen.
    request.map = lumisign::PreviewWatched();
    const lumisign::DetectOutcome outcome = lumisign::Detect(request);

    if (outcome.stage == lumisign::Stage::Engine || outcome.stage == lumisign::Stage::Key) {
        lumisign::PrintFault(outcome.fault);
    }
    if (outcome.keyShared) {
        Warn(QString::fromUtf8(kKeySharedText));
    }
    // The default scheme's outcome stays as it always was: no verdict box.
    if (outcome.scheme == "keyed") {
        const QString verdict = VerdictText(outcome);
        if (VerdictAuthentic(outcome)) {
            Inform(verdict);
        } else if (!verdict.isEmpty()) {
            Warn(verdict);
        }
    }
    if (outcome.result == lumisign::kDetectOk) {
        lumisign::EchoMessage(outcome.messageBits);
        if (request.destination == lumisign::MessageChannel::Text) {
            m_extracted = ExtractedText(outcome.messageText, outcome.messageDecodes);
            UpdateData(false);
        }
    }
    ShowOutcome(outcome.ok, outcome.text);
    m_extracted.clear();
}
