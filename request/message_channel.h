// Where a request's message comes from (embed) or goes (detect): the text
// typed by the user, or a message file whose bytes are taken as they are.
// Bytes (embed only) takes the request's text as bytes, without re-encoding:
// the library interface hands over message bytes, not typed text.
#pragma once

namespace lumisign {

enum class MessageChannel { Text, File, Bytes };

// How far a request got before its outcome was decided.
enum class Stage {
    Message,      // the message could not be had (file or characters); then Incomplete
    Incomplete,   // a path or the message is missing
    Extension,    // an image path the rule refuses (request/image_paths.h), or an output
                  // that cannot be written whatever the image (a folder)
    Key,          // the key file could not be had (missing, unreadable, short, long, garbled)
    Engine,       // the pipeline ran; its result code decides
    MessageFile,  // detect: the pipeline found the message, the message file decides
};

}  // namespace lumisign
