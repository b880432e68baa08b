#include "app/message_text.h"

#include <QFile>
#include <QTextCodec>

#include "message/text_encoding.h"

namespace lumisign::app {

bool MessageTextToBytes(const QString& text, std::string* bytes) {
    QString crlf = text;
    crlf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return Utf8ToGb18030(crlf.toStdString(), bytes);
}

QString MessageBytesToText(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\0'));
    std::string utf8;
    if (Gb18030ToUtf8(text, &utf8)) {
        return QString::fromStdString(utf8);
    }
    if (QTextCodec* codec = QTextCodec::codecForName("GB18030")) {
        return codec->toUnicode(text.data(), static_cast<int>(text.size()));
    }
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace lumisign::app
