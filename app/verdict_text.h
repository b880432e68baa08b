// A detection's verdict as the dialog says it, in its boxes' words.
#pragma once

#include <QString>

namespace lumisign {
struct DetectOutcome;
}

namespace lumisign::app {

// The box shown before the outcome box: a keyed detection's verdict, or what
// the default scheme found beyond the message (altered blocks, a keyed image
// without its key, no block to check). Empty when there is nothing to add.
QString VerdictText(const DetectOutcome& outcome);
// True for the verdict that needs no warning.
bool VerdictAuthentic(const DetectOutcome& outcome);

// A key file that group or others may read.
inline constexpr char kKeySharedText[] = "密钥文件可被其他用户读取,请确认文件权限!";

}  // namespace lumisign::app
