#include "request/outcome_error.h"

#include "base/result_codes.h"

namespace lumisign {

namespace {

struct Entry {
    ErrorCode code;
    const char* name;
    const char* english;
};

constexpr Entry kEntries[] = {
    {ErrorCode::Incomplete, "incomplete", "the input is incomplete"},
    {ErrorCode::EmptyMessage, "empty_message", "the message is empty"},
    {ErrorCode::WrongExtension, "wrong_extension", "the file type is not accepted"},
    {ErrorCode::MessageEncoding, "message_encoding",
     "the message holds characters that GB18030 cannot encode"},
    {ErrorCode::MessageNotUtf8, "message_not_utf8", "the message is not valid UTF-8 text"},
    {ErrorCode::KeyFile, "key_file", "the key file cannot be read"},
    {ErrorCode::CannotOpen, "cannot_open", "the image file cannot be opened"},
    {ErrorCode::NotAnImage, "not_an_image", "the file is not an image that can be read"},
    {ErrorCode::BadChannels, "unsupported_image", "this kind of image cannot be watermarked whole"},
    {ErrorCode::ImageTooLarge, "image_too_large", "the image is too large to process"},
    {ErrorCode::WideSamples, "wide_samples",
     "the image has 16-bit samples that are not those of an 8-bit image"},
    {ErrorCode::MessageTooLong, "message_too_long", "the message is too long for the image"},
    {ErrorCode::CannotWrite, "cannot_write", "the watermarked image cannot be written"},
    {ErrorCode::MessageTooLongToRead, "message_too_long_to_read",
     "the message is too long to extract"},
    {ErrorCode::MessageFileOpen, "message_file_open", "the message file cannot be opened"},
    {ErrorCode::MessageFileTooLarge, "message_file_too_large",
     "the message file holds more than 1000 bytes"},
    {ErrorCode::MessageFileCreate, "message_file_create", "the message file cannot be written"},
    {ErrorCode::MapSave, "map_save", "the tamper map cannot be written"},
    {ErrorCode::NotRecoverable, "not_recoverable",
     "the image carries no recovery payload that can be trusted"},
    {ErrorCode::RestoreSave, "restore_save", "the restored image cannot be written"},
    {ErrorCode::OverlaySave, "overlay_save", "the overlay cannot be written"},
    {ErrorCode::Refused, "refused", "an output would overwrite an input or another output"},
    {ErrorCode::Interrupted, "interrupted", "the run was interrupted"},
    {ErrorCode::Internal, "internal", "the request failed"},
};

const Entry* Find(ErrorCode code) {
    for (const Entry& entry : kEntries) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

const char* ErrorCodeName(ErrorCode code) {
    const Entry* entry = Find(code);
    return entry != nullptr ? entry->name : nullptr;
}

const char* ErrorEnglish(ErrorCode code) {
    const Entry* entry = Find(code);
    return entry != nullptr ? entry->english : nullptr;
}

void NameFailure(ErrorCode code, const std::string& path, Fault* fault) {
    // Leaving on None also keeps the default branch from formatting the null sentence that
    // ErrorEnglish returns for it.
    if (!fault->empty() || code == ErrorCode::None) {
        return;
    }
    const char* file = path.c_str();
    switch (code) {
        // These two have wording of their own; other codes reuse the table's sentence, so
        // CannotOpen with a.bmp gives 'a.bmp': the image file cannot be opened.
        case ErrorCode::NotAnImage:
            fault->Record("cannot read '%s': not an image in a format that can be read", file);
            break;
        case ErrorCode::BadChannels:
            fault->Record("cannot use '%s': only grey and colour images are supported", file);
            break;
        default:
            fault->Record("'%s': %s", file, ErrorEnglish(code));
            break;
    }
}

ErrorCode ErrorOfResult(int result) {
    switch (result) {
        case kEmbedOk:
        case kDetectOk:
        case kNoEndMarker:
            return ErrorCode::None;
        case kCannotOpen:
            return ErrorCode::CannotOpen;
        case kMessageTooLong:
            return ErrorCode::MessageTooLong;
        case kCannotWrite:
            return ErrorCode::CannotWrite;
        case kBadChannels:
            return ErrorCode::BadChannels;
        case kNotAnImage:
            return ErrorCode::NotAnImage;
        case kBufferTooSmall:
            return ErrorCode::MessageTooLongToRead;
        case kImageTooLarge:
            return ErrorCode::ImageTooLarge;
        case kWideSamples:
            return ErrorCode::WideSamples;
        default:
            return ErrorCode::Internal;
    }
}

}  // namespace lumisign
