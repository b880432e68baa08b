// The Embed button: the request takes the paths, the message and the key file
// as the edits hold them; the dialog shows the outcome in its boxes.
#include <string>

#include "app/lumisign_dlg.h"
#include "app/message_text.h"
#include "app/resource_ids.h"
#include "app/verdict_text.h"
#include "base/fault.h"
#include "request/embed_request.h"

using namespace lumisign::app;

void CLumisignDlg::OnEmbed() {
    m_message = GetDlgItemText(IDC_MESSAGE);

    lumisign::EmbedRequest request;
    request.input = LocalPath(GetDlgItemText(IDC_IMAGE_PATH));
    request.output = LocalPath(GetDlgItemText(IDC_TARGET_PATH));
    // A chosen key selects the keyed scheme; an empty row keeps the default one.
    request.keyFile = LocalPath(GetDlgItemText(IDC_KEY_PATH));
    if (m_source == 1) {
        request.source = lumisign::MessageChannel::Text;
        request.text = TypedMessage(m_message);
    } else {
        request.source = lumisign::MessageChannel::File;
        request.messageFile = LocalPath(m_message);
    }
    const lumisign::EmbedOutcome outcome = lumisign::Embed(request);

    if (outcome.messageProblem != nullptr) {
        Warn(QString::fromUtf8(outcome.messageProblem));
    } else if (request.source == lumisign::MessageChannel::File) {
        // A message file that was read pushes the members, paths and all.
        UpdateData(false);
    }
    if (outcome.keyShared) {
        Warn(QString::fromUtf8(kKeySharedText));
    }
    // The engine's faults go to standard error, as they always did, and so
    // does why a key file was refused (it names the file, never the key).
    if (outcome.stage == lumisign::Stage::Engine || outcome.stage == lumisign::Stage::Key) {
        lumisign::PrintFault(outcome.fault);
    }
    ShowOutcome(outcome.ok, outcome.text);
}
