// The message as the dialog shows it and as the image carries it: GB18030
// bytes with CR LF line breaks, as the original platform's edit fields give them.
#pragma once

#include <QString>

#include <string>

namespace lumisign::app {

// The typed text as an embed request takes it: UTF-8 with every line break as CR LF.
std::string TypedMessage(const QString& text);
// False when a character has no GB18030 form.
bool MessageTextToBytes(const QString& text, std::string* bytes);
// The extracted message of a detect outcome as edit 1015 shows it: text that
// did not decode from GB18030 (its raw bytes) still shows, with replacement characters.
QString ExtractedText(const std::string& text, bool decodes);
// The bytes up to the first zero byte, decoded from GB18030, shown as ExtractedText does.
QString MessageBytesToText(const std::string& bytes);
// A path as the C library and the engine take it.
std::string LocalPath(const QString& path);

}  // namespace lumisign::app
