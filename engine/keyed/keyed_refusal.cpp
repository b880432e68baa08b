/*
 * Maps a keyed status to a pipeline result code, where 0 lets the caller carry on.
 */
#include "engine/keyed/keyed_refusal.h"

#include "base/result_codes.h"

namespace lumisign {

int KeyedRefusal(keyed::KeyedStatus status, const std::string& detail, const char* path,
                 Fault* fault) {
    switch (status) {
        case keyed::KeyedStatus::kOk:
            return 0;
        case keyed::KeyedStatus::kUnsupportedImage:
            return kBadChannels;
        // Both cases mean the message has no room, so they share a code.
        case keyed::KeyedStatus::kImageTooSmall:
        case keyed::KeyedStatus::kMessageTooLong:
            return kMessageTooLong;
        case keyed::KeyedStatus::kUnreadable:
            return kNotAnImage;  // the reader recorded why
        // Leaves the switch to reach the fault line below, the one path here that records
        // anything.
        case keyed::KeyedStatus::kInternalError:
            break;
    }
    fault->Record("keyed watermark failed for '%s': %s", path, detail.c_str());
    return kNotAnImage;
}

}  // namespace lumisign
