// Why a request failed, as a stable code with one stable English sentence:
// what JSON carries in every locale. People read the dialog's words instead
// (result_texts.h), and the fault's detail says which file and why.
#pragma once

#include <string>

#include "base/fault.h"

namespace lumisign {

enum class ErrorCode {
    None,
    Incomplete,            // a path is missing
    EmptyMessage,          // embed: the message has no bytes
    WrongExtension,        // an image path the front end's rule refuses
    MessageEncoding,       // typed text that GB18030 cannot carry
    MessageNotUtf8,        // typed text that is not UTF-8
    KeyFile,               // the key file is missing, unreadable or garbled
    CannotOpen,            // the image file cannot be opened
    NotAnImage,            // it opens, but is no image that can be read
    BadChannels,           // a kind of image that cannot be watermarked whole
    ImageTooLarge,         // more pixels than the cap
    WideSamples,           // detect: 16-bit samples that are not an 8-bit image's widened
    MessageTooLong,        // embed: the message does not fit
    CannotWrite,           // embed: the watermarked image cannot be written
    MessageTooLongToRead,  // detect: the message is longer than the reader takes
    MessageFileOpen,       // embed: the message file cannot be opened
    MessageFileTooLarge,   // embed: the message file holds more than 1000 bytes
    MessageFileCreate,     // detect: the message file cannot be written
    MapSave,               // detect: the tamper map cannot be written
    NotRecoverable,        // detect: a restore was asked of an image without the recovery payload
    RestoreSave,           // detect: the restored image cannot be written
    OverlaySave,           // detect: the overlay cannot be written
    Refused,               // an output would overwrite an input or another output
    Interrupted,           // the run was stopped before this image was done
    Internal,              // anything else
};

// "cannot_open", ...; nullptr for None.
const char* ErrorCodeName(ErrorCode code);
// One English sentence, the same in every locale; nullptr for None.
const char* ErrorEnglish(ErrorCode code);
// A line naming the file and the reason for a failure whose finder recorded
// none (an image library that only says "no image"); nothing when fault
// already has a line.
void NameFailure(ErrorCode code, const std::string& path, Fault* fault);

// The error of a pipeline's result code (base/result_codes.h); None for success
// and for kNoEndMarker, which is a finding, not a failure.
ErrorCode ErrorOfResult(int result);

}  // namespace lumisign
