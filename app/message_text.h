// The message as the dialog shows it and as the image carries it: GB18030
// bytes with CR LF line breaks, as the original platform's edit fields give them.
#pragma once

#include <QString>

#include <string>

namespace lumisign::app {

// False when a character has no GB18030 form.
bool MessageTextToBytes(const QString& text, std::string* bytes);
// The bytes up to the first zero byte, decoded from GB18030. Bytes that are
// not valid GB18030 still show, with replacement characters.
QString MessageBytesToText(const std::string& bytes);
// A path as the C library and the engine take it.
std::string LocalPath(const QString& path);

}  // namespace lumisign::app
