#include "app/message_text.h"

#include <QFile>
#include <QTextCodec>

#include "request/message_text.h"

namespace lumisign::app {

std::string TypedMessage(const QString& text) {
    QString crlf = text;
    // Existing CR LF pairs shrink to LF first; otherwise the next replace would turn each into CR
    // CR LF.
    crlf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return crlf.toStdString();
}

bool MessageTextToBytes(const QString& text, std::string* bytes) {
    return MessageBytesOfText(TypedMessage(text), bytes);
}

QString ExtractedText(const std::string& text, bool decodes) {
    if (decodes) {
        return QString::fromStdString(text);
    }
    if (QTextCodec* codec = QTextCodec::codecForName("GB18030")) {
        return codec->toUnicode(text.data(), static_cast<int>(text.size()));
    }
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

QString MessageBytesToText(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\0'));
    std::string utf8;
    const bool decodes = TextOfMessageBytes(text, &utf8);
    return ExtractedText(decodes ? utf8 : text, decodes);
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace lumisign::app
