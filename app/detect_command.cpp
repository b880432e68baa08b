// The Detect button: checks the image path, runs the engine, and shows the
// extracted message in edit 1015 or saves it to the message file.
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/image_extension.h"
#include "app/lumisign_dlg.h"
#include "app/message_text.h"
#include "app/resource_ids.h"
#include "engine/pipeline.h"
#include "engine/result_codes.h"
#include "image/claimed_size.h"
#include "image/image_io.h"
#include "message/message_bits.h"
#include "message/result_texts.h"

using namespace lumisign::app;

namespace {

// For an image whose size cannot be read ahead; the engine reports -10 beyond it.
constexpr std::size_t kFallbackBitCapacity = std::size_t{1} << 20;
// Enough of the file for every header that the size reader knows.
constexpr qint64 kHeaderBytes = 64 * 1024;
constexpr int kCannotCreateMessageFile = -5;

// Room for every bit that the image can hold (one per pixel) and the NUL, so the
// only limit on the message is the image's own capacity.
std::size_t BitCapacity(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return kFallbackBitCapacity;  // the engine reports that it cannot open it
    }
    const QByteArray head = file.read(kHeaderBytes);
    const lumisign::ClaimedSize size =
        lumisign::ReadClaimedSize(reinterpret_cast<const unsigned char*>(head.constData()),
                                  static_cast<std::size_t>(head.size()));
    if (!size.known) {
        return kFallbackBitCapacity;
    }
    const std::int64_t cap = lumisign::MaxImagePixels();
    if (size.width <= 0 || size.height <= 0 || size.width > cap || size.height > cap / size.width) {
        return kFallbackBitCapacity;  // the engine refuses it before extracting anything
    }
    return static_cast<std::size_t>(size.width * size.height) + 1;
}

}  // namespace

void CLumisignDlg::OnDetect() {
    UpdateData(true);
    const QString path = GetDlgItemText(IDC_TARGET_PATH);

    if (path.isEmpty()) {
        Warn(QString::fromUtf8(lumisign::kDetectIncompleteText));
    } else if (!HasImageExtension(path)) {
        Warn(QString::fromUtf8(lumisign::kWrongExtensionText));
    } else {
        std::string buffer(BitCapacity(path), '\0');
        const int result = DetectWatermark(LocalPath(path).c_str(), buffer.data(), buffer.size());
        if (result != lumisign::kDetectOk) {
            Warn(QString::fromUtf8(lumisign::DetectResultText(result)));
        } else {
            const std::string bits = buffer.c_str();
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
