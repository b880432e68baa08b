// Embedding through the C interface: files and caller's pixels, with or
// without the recovery payload, and a text's message bytes.
#include <cstring>
#include <string>

#include "request/message_text.h"
#include "request/request_key.h"

#include "capi/api_support.h"

namespace {

using namespace lumisign::capi;

int EmbedFile(const char* input, const char* output, const unsigned char* message,
              std::size_t message_size, const lumisign_options* options, bool recover,
              lumisign_error* error) {
    if (input == nullptr || output == nullptr || message == nullptr || message_size == 0) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "paths and a message are required");
    }
    if (lumisign::RecoveryLacksKey(recover, HasKey(options))) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "the recovery payload needs a key");
    }
    SecretKey storage;
    lumisign::EmbedRequest request;
    request.input = input;
    request.output = output;
    request.source = lumisign::MessageChannel::Bytes;
    request.text.assign(reinterpret_cast<const char*>(message), message_size);
    request.previews = false;
    // The command line's files: the same formats, and the same bytes written.
    lumisign::AsProgram(&request);
    request.recover = recover;
    TakeFileKey(options, &storage, &request);
    const lumisign::EmbedOutcome outcome = lumisign::Embed(request);
    const int code = FromStage(outcome.stage, outcome.result);
    // A file that does not open leaves no detail: name it.
    const std::string detail = !outcome.fault.empty()       ? outcome.fault.detail()
                               : code == LUMISIGN_ERR_OPEN  ? std::string(input)
                               : code == LUMISIGN_ERR_WRITE ? std::string(output)
                                                            : std::string();
    return Report(error, code, detail);
}

int EmbedPixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                int channels, const unsigned char* message, std::size_t message_size,
                const lumisign_options* options, unsigned char* out, std::size_t out_stride,
                bool recover, lumisign_error* error) {
    if (const int code = CheckPixels(pixels, width, height, stride, channels, options, error);
        code != 0) {
        return code;
    }
    if (out == nullptr || out_stride < static_cast<std::size_t>(width) * channels) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "no room for the output pixels");
    }
    if (message == nullptr || message_size == 0) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "the message is empty");
    }
    if (lumisign::RecoveryLacksKey(recover, HasKey(options))) {
        return Report(error, LUMISIGN_ERR_ARGUMENT, "the recovery payload needs a key");
    }
    SecretKey storage;
    const SecretKey* key = nullptr;
    int code = 0;
    if (!ResolveKey(options, &storage, &key, error, &code)) {
        return code;
    }
    const bool bgr = IsBgr(options);
    const std::string bytes(reinterpret_cast<const char*>(message), message_size);
    // Band by band from the caller's rows into out.
    const cv::Mat view(height, width, CV_8UC(channels), const_cast<unsigned char*>(pixels), stride);
    cv::Mat target(height, width, CV_8UC(channels), out, out_stride);
    const lumisign::EmbedOutcome outcome = lumisign::EmbedPixelsInBands(
        view, bgr, target, bytes, key, lumisign::ColumnParityScheme(), recover);
    code = FromStage(outcome.stage, outcome.result);
    return code != LUMISIGN_OK ? Report(error, code, outcome.fault.detail())
                               : Report(error, LUMISIGN_OK);
}

}  // namespace

using namespace lumisign::capi;

extern "C" {

int lumisign_embed_file(const char* input, const char* output, const unsigned char* message,
                        std::size_t message_size, const lumisign_options* options,
                        lumisign_error* error) {
    return Guard(error, [&] {
        return EmbedFile(input, output, message, message_size, options, false, error);
    });
}

int lumisign_embed_file_recoverable(const char* input, const char* output,
                                    const unsigned char* message, std::size_t message_size,
                                    const lumisign_options* options, lumisign_error* error) {
    return Guard(error, [&] {
        return EmbedFile(input, output, message, message_size, options, true, error);
    });
}

int lumisign_embed_pixels(const unsigned char* pixels, int width, int height, std::size_t stride,
                          int channels, const unsigned char* message, std::size_t message_size,
                          const lumisign_options* options, unsigned char* out,
                          std::size_t out_stride, lumisign_error* error) {
    return Guard(error, [&] {
        return EmbedPixels(pixels, width, height, stride, channels, message, message_size, options,
                           out, out_stride, false, error);
    });
}

int lumisign_embed_pixels_recoverable(const unsigned char* pixels, int width, int height,
                                      std::size_t stride, int channels,
                                      const unsigned char* message, std::size_t message_size,
                                      const lumisign_options* options, unsigned char* out,
                                      std::size_t out_stride, lumisign_error* error) {
    return Guard(error, [&] {
        return EmbedPixels(pixels, width, height, stride, channels, message, message_size, options,
                           out, out_stride, true, error);
    });
}

int lumisign_text_to_message(const char* utf8, std::size_t size, unsigned char* out,
                             std::size_t capacity, std::size_t* written, lumisign_error* error) {
    return Guard(error, [&] {
        if ((utf8 == nullptr && size != 0) || written == nullptr) {
            return Report(error, LUMISIGN_ERR_ARGUMENT,
                          "a text and a place for its size are needed");
        }
        *written = 0;
        // The converter stays loaded from here on, whichever thread converts next.
        lumisign::KeepMessageConvertersLoaded();
        std::string bytes;
        if (!lumisign::MessageBytesOfText(std::string(utf8 != nullptr ? utf8 : "", size), &bytes)) {
            return Report(error, LUMISIGN_ERR_ARGUMENT,
                          "the text is not valid UTF-8 or has no GB18030 form");
        }
        *written = bytes.size();
        if (out != nullptr) {
            if (bytes.size() > capacity) {
                return Report(error, LUMISIGN_ERR_ARGUMENT,
                              "the text takes " + std::to_string(bytes.size()) +
                                  " bytes, but the buffer holds " + std::to_string(capacity));
            }
            std::memcpy(out, bytes.data(), bytes.size());
        }
        return Report(error, LUMISIGN_OK);
    });
}

}  // extern "C"
