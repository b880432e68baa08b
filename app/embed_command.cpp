// The Embed button: message to bit string, checks in their fixed order, the
// engine, and one box for the outcome.
#include <string>

#include "app/image_extension.h"
#include "app/lumisign_dlg.h"
#include "app/message_text.h"
#include "app/resource_ids.h"
#include "base/result_codes.h"
#include "engine/pipeline.h"
#include "message/message_bits.h"
#include "request/result_texts.h"

using namespace lumisign::app;

void CLumisignDlg::OnEmbed() {
    const QString input = GetDlgItemText(IDC_IMAGE_PATH);
    const QString output = GetDlgItemText(IDC_TARGET_PATH);
    m_message = GetDlgItemText(IDC_MESSAGE);

    if (m_source == 1) {
        std::string bytes;
        if (MessageTextToBytes(m_message, &bytes)) {
            std::string bits(bytes.size() * 8, '0');
            TextToBits(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<int>(bytes.size()), bits.data());
            m_bits = bits;
        } else {
            Warn(QString::fromUtf8(lumisign::kMessageEncodingText));
        }
    } else {
        std::string bits;
        const int read = LoadMessageBits(LocalPath(m_message).c_str(), &bits);
        if (const char* failure = lumisign::MessageFileReadText(read)) {
            Warn(QString::fromUtf8(failure));
        } else {
            m_bits = bits;
            UpdateData(false);
        }
    }

    const std::string bits = m_bits;
    if (input.isEmpty() || output.isEmpty() || bits.empty()) {
        Warn(QString::fromUtf8(lumisign::kEmbedIncompleteText));
    } else if (!HasImageExtension(input) || !HasImageExtension(output)) {
        Warn(QString::fromUtf8(lumisign::kWrongExtensionText));
    } else {
        const int result =
            EmbedWatermark(LocalPath(input).c_str(), LocalPath(output).c_str(), bits.c_str());
        const QString text = QString::fromUtf8(lumisign::EmbedResultText(result));
        if (result == lumisign::kEmbedOk) {
            Inform(text);
        } else {
            Warn(text);
        }
    }
    m_bits.clear();
}
