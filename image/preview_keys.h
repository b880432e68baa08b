// Which codes of cv::waitKeyEx end a preview: keys that type a character.
// Arrow, function and modifier keys do not.
#pragma once

namespace lumisign {

bool IsCharacterKey(int code);

}  // namespace lumisign
