// The keyed scheme's verdict as the dialog says it, in its boxes' words.
#pragma once

#include <QString>

namespace lumisign {
struct DetectOutcome;
}

namespace lumisign::app {

// The box text for a keyed detection's verdict; empty when the image was not checked.
QString VerdictText(const DetectOutcome& outcome);
// True for the verdict that needs no warning.
bool VerdictAuthentic(const DetectOutcome& outcome);

// A key file that group or others may read.
inline constexpr char kKeySharedText[] = "密钥文件可被其他用户读取,请确认文件权限!";

}  // namespace lumisign::app
