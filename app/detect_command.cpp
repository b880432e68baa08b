// The Detect button: checks the image path, runs the engine, and shows the
// extracted message in edit 1015 or saves it to the message file.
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

namespace {
// SaveMessageBits: the message file cannot be created.
constexpr int kCannotCreateMessageFile = -5;
}  // namespace

void CLumisignDlg::OnDetect() {
    UpdateData(true);
    const QString path = GetDlgItemText(IDC_TARGET_PATH);

    if (path.isEmpty()) {
        Warn(QString::fromUtf8(lumisign::kDetectIncompleteText));
    } else if (!HasImageExtension(path)) {
        Warn(QString::fromUtf8(lumisign::kWrongExtensionText));
    } else {
        // A growing buffer: the only limit on the message is the image's capacity.
        std::string bits;
        const int result = DetectWatermark(LocalPath(path).c_str(), &bits);
        if (result != lumisign::kDetectOk) {
            Warn(QString::fromUtf8(lumisign::DetectResultText(result)));
        } else {
            const int length = static_cast<int>(bits.size());
            if (m_source == 1) {
                std::string bytes(static_cast<std::size_t>(length / 8), '\0');
                BitsToText(bits.c_str(), length, reinterpret_cast<unsigned char*>(bytes.data()));
                m_extracted = MessageBytesToText(bytes);
                UpdateData(false);
                Inform(QString::fromUtf8(lumisign::DetectResultText(result)));
            } else {
                const QString messagePath = m_message;
                const int saved =
                    SaveMessageBits(LocalPath(messagePath).c_str(), bits.c_str(), length);
                const QString text = QString::fromUtf8(lumisign::MessageFileSaveText(saved));
                if (saved == kCannotCreateMessageFile) {
                    Warn(text);
                } else {
                    Inform(text);
                }
            }
        }
    }
    m_extracted.clear();
}
