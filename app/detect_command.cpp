// The Detect button: the request checks the image path, runs the engine and
// writes the message file; the dialog shows the verdict's box where it has
// one, the outcome, the extracted message in edit 1015, and echoes the found
// bits as detection always did.
#include <string>

#include "app/lumisign_dlg.h"
#include "app/message_text.h"
#include "app/resource_ids.h"
#include "app/verdict_text.h"
#include "base/fault.h"
#include "base/result_codes.h"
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
    lumisign::MapWhenPreviewed(&request);
    const lumisign::DetectOutcome outcome = lumisign::Detect(request);

    if (outcome.stage == lumisign::Stage::Engine || outcome.stage == lumisign::Stage::Key) {
        lumisign::PrintFault(outcome.fault);
    }
    if (outcome.keyShared) {
        Warn(QString::fromUtf8(kKeySharedText));
    }
    // A clean image in the default scheme shows the outcome box alone, as it
    // always did; altered blocks get a box of their own first, since a success
    // box alone after a map with altered blocks would mislead.
    const QString verdict = VerdictText(outcome);
    if (!verdict.isEmpty()) {
        if (VerdictAuthentic(outcome)) {
            Inform(verdict);
        } else {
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
