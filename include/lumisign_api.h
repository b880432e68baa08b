/* SPDX-License-Identifier: MIT */
/*
 * Lumisign: embed and detect for programs, beside the classic interface of
 * lumisign.h. Plain C; every name starts with lumisign_ or LUMISIGN_.
 *
 * Images. Input files are read by their content: BMP, PNG or TIFF (and the
 * other formats that lumisign-cli reads), whatever their name. Output files
 * are written in the format their extension names, as lumisign-cli does:
 * ".bmp", ".png", ".tif" or ".tiff" in any case; a lossy one (".jpg",
 * ".webp", ...) is refused, since its encoder would destroy the watermark.
 * Pixels in memory are 8-bit samples, width x height, rows stride bytes apart
 * (stride >= width x channels), with 1 (grey), 3 (colour) or 4 (colour and
 * alpha) channels, interleaved in the order that
 * lumisign_options.channel_order names. Alpha is never changed: the
 * default scheme passes it through unmarked and unchecked, the keyed scheme
 * signs it with every block (an alpha changed after signing is an altered
 * block).
 *
 * Messages are bytes (any values, at least one); nothing re-encodes them.
 * lumisign_text_to_message gives the bytes that lumisign-cli --text stores
 * for a text (GB18030).
 *
 * Keys. With a key the keyed scheme runs (docs/keyed-format.md), else the
 * default one. A key is a key file's path or its 32 raw bytes; a key file
 * path wins when both are given.
 *
 * Ownership. The library never keeps a pointer passed to it after the call
 * returns. Every buffer the caller passes stays the caller's, including the
 * output pixels of lumisign_embed_pixels and lumisign_restore_pixels (which
 * may be the input itself) and the lumisign_error record. The one object the
 * library hands out is the lumisign_report that the detect and restore
 * functions store in *report: the caller owns it, with every array in it, and
 * releases it with lumisign_report_free.
 *
 * Results. Every function returns LUMISIGN_OK (0) or a negative
 * LUMISIGN_ERR_* code; when error is not NULL it receives the code and one
 * line of English saying what went wrong (empty on success). A detection
 * succeeds when the image was checked, whatever the verdict.
 *
 * Threads. Every function is reentrant and may run on any number of threads
 * at once: there is no global state, nothing is printed, and no preview
 * window is ever opened. No C++ exception leaves any function.
 */
#ifndef LUMISIGN_API_H
#define LUMISIGN_API_H

#include <stddef.h>

#ifndef LUMISIGN_API
#if defined(_WIN32)
#if defined(LUMISIGN_BUILDING_CORE)
#define LUMISIGN_API __declspec(dllexport)
#else
#define LUMISIGN_API __declspec(dllimport)
#endif
#else
#define LUMISIGN_API __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define LUMISIGN_KEY_BYTES 32

/* Every file written is written first as a hidden temporary in its target's
 * folder, named this prefix and six random characters, and renamed into
 * place once whole: a program that sweeps up after a killed run removes
 * only names of this form. */
#define LUMISIGN_TEMPORARY_PREFIX ".lumisign-"

enum {
    LUMISIGN_OK = 0,
    LUMISIGN_ERR_OPEN = -1,       /* the input file cannot be opened */
    LUMISIGN_ERR_TOO_LONG = -2,   /* the message does not fit the image */
    LUMISIGN_ERR_WRITE = -3,      /* the output file cannot be written */
    LUMISIGN_ERR_CHANNELS = -6,   /* a channel count the schemes cannot take */
    LUMISIGN_ERR_NOT_IMAGE = -7,  /* the file opens but is no image that loads */
    LUMISIGN_ERR_TOO_LARGE = -11, /* more pixels than the library will take */
    LUMISIGN_ERR_ARGUMENT = -20,  /* a null pointer, bad size, empty message, lossy output */
    LUMISIGN_ERR_KEY = -21,       /* the key file is missing, unreadable or garbled */
    LUMISIGN_ERR_MEMORY = -22,    /* memory ran out */
    LUMISIGN_ERR_INTERNAL = -23,  /* anything else */
    /* a restore of an image without the recovery payload, or of one that
     * nothing in verifies under the key */
    LUMISIGN_ERR_NOT_RECOVERABLE = -24
};

enum { LUMISIGN_ORDER_RGB = 0, LUMISIGN_ORDER_BGR = 1 };

typedef enum lumisign_verdict {
    LUMISIGN_AUTHENTIC = 0,            /* a message, no altered block, a full block at least */
    LUMISIGN_ALTERED = 1,              /* an altered block, or a message that fails */
    LUMISIGN_RESIZED_OR_CROPPED = 2,   /* keyed: not the size it was signed with */
    LUMISIGN_NO_WATERMARK_FOR_KEY = 3, /* keyed: no watermark under this key */
    LUMISIGN_NO_MESSAGE = 4,           /* no longer reported: such images are ALTERED */
    LUMISIGN_NO_WATERMARK = 5,         /* default: no message and no block passes */
    LUMISIGN_NEEDS_KEY = 6,            /* default: a keyed image, checked without its key */
    LUMISIGN_UNPROTECTED = 7           /* a message, but no full 8x8 block to check */
} lumisign_verdict;

typedef struct lumisign_options {
    const char* key_file;     /* NULL or "": none; named with key, the file is used */
    const unsigned char* key; /* NULL, or LUMISIGN_KEY_BYTES raw key bytes */
    int channel_order;        /* pixels with 3 or 4 channels: LUMISIGN_ORDER_RGB or _BGR */
} lumisign_options;

typedef struct lumisign_error {
    int code;
    char text[256];
} lumisign_error;

typedef struct lumisign_report {
    lumisign_verdict verdict;
    const char* verdict_name; /* "authentic", "altered", ...; static text */
    const char* detail;       /* the keyed verdict's reason, or "" */
    int keyed;                /* 1 when the keyed scheme ran */
    int message_found;        /* 1 when a message was read */
    int message_authentic;    /* keyed only: the message's own tag holds */
    unsigned char* message;   /* message_size bytes and a NUL; never NULL */
    size_t message_size;
    /* The grid of full 8x8 blocks that was checked, from pixel (grid_top,
     * grid_left): (0, 0) unless a keyed image lost its top or left. */
    int block_rows;
    int block_cols;
    int grid_top;
    int grid_left;
    /* block_rows x block_cols bytes in raster order, 1 = altered (none for
     * LUMISIGN_NO_WATERMARK and LUMISIGN_NEEDS_KEY); NULL when the grid is
     * empty. */
    unsigned char* altered;
    size_t altered_count;
    /* Pixels that no checked block covers (the strips outside the full
     * blocks, or what a keyed grid lost at its top or left). */
    long long unprotected_pixels;
    const char* scheme_name; /* "default" or "keyed"; static text */
    /* The report as one JSON object, member for member the one lumisign-cli
     * detect --json prints; NUL-terminated, UTF-8. */
    char* json;
    /* After a restore, the altered blocks that were rebuilt and those that
     * could not be, as restored_count and unrestorable_count pairs of ints:
     * row, then column, in the signed grid's numbers (those of the JSON's
     * lists). Both arrays are set, even when empty, exactly when the report
     * comes from a restore; the detect functions leave them NULL and 0. */
    size_t restored_count;
    int* restored_blocks;
    size_t unrestorable_count;
    int* unrestorable_blocks;
} lumisign_report;

/* Reads input, embeds the message and writes output. */
LUMISIGN_API int lumisign_embed_file(const char* input, const char* output,
                                     const unsigned char* message, size_t message_size,
                                     const lumisign_options* options, lumisign_error* error);

/* Embeds into the pixels and writes the result to out (same width, height,
 * channels and order; out_stride bytes between rows). out may be pixels. */
LUMISIGN_API int lumisign_embed_pixels(const unsigned char* pixels, int width, int height,
                                       size_t stride, int channels, const unsigned char* message,
                                       size_t message_size, const lumisign_options* options,
                                       unsigned char* out, size_t out_stride,
                                       lumisign_error* error);

/* lumisign_embed_file and lumisign_embed_pixels that also sign the recovery
 * payload, from which lumisign_restore_file and lumisign_restore_pixels
 * rebuild altered blocks (lumisign-cli embed --recover). A key is required:
 * without one they fail with LUMISIGN_ERR_ARGUMENT. */
LUMISIGN_API int lumisign_embed_file_recoverable(const char* input, const char* output,
                                                 const unsigned char* message, size_t message_size,
                                                 const lumisign_options* options,
                                                 lumisign_error* error);
LUMISIGN_API int lumisign_embed_pixels_recoverable(
    const unsigned char* pixels, int width, int height, size_t stride, int channels,
    const unsigned char* message, size_t message_size, const lumisign_options* options,
    unsigned char* out, size_t out_stride, lumisign_error* error);

/* Checks the image; on LUMISIGN_OK *report holds a new report, else NULL.
 * A keyed image whose file held display metadata when it was signed (a
 * PNG's gamma or profile, a TIFF's orientation, ...) is signed with that
 * metadata: only lumisign_detect_file, which reads it from the file, can
 * check it. lumisign_detect_pixels of such an image's pixels is never
 * authentic; it reports "altered", "the file lacks the display metadata it
 * was signed with". */
LUMISIGN_API int lumisign_detect_file(const char* path, const lumisign_options* options,
                                      lumisign_report** report, lumisign_error* error);
LUMISIGN_API int lumisign_detect_pixels(const unsigned char* pixels, int width, int height,
                                        size_t stride, int channels,
                                        const lumisign_options* options, lumisign_report** report,
                                        lumisign_error* error);

/* Checks the image at path with the key, like lumisign_detect_file, and
 * writes to output (a lossless format, as for lumisign_embed_file) the image
 * with every altered block that can be rebuilt from the recovery payload
 * rebuilt, every other pixel as it was (lumisign-cli detect --restore). On
 * LUMISIGN_OK *report holds a new report with the lists of restored and
 * unrestorable blocks, else NULL. A key is required (else
 * LUMISIGN_ERR_ARGUMENT); an image without the payload, or one nothing in
 * verifies under the key, fails with LUMISIGN_ERR_NOT_RECOVERABLE and
 * nothing is written; an output that cannot be written fails with
 * LUMISIGN_ERR_WRITE (a folder before the image is read). The verdict is
 * the check's: a restored image is still reported altered. */
LUMISIGN_API int lumisign_restore_file(const char* path, const char* output,
                                       const lumisign_options* options, lumisign_report** report,
                                       lumisign_error* error);

/* The same on pixels: out (same width, height, channels and order;
 * out_stride bytes between rows; it may be pixels) receives them with the
 * altered blocks rebuilt, alpha as it was. out is written only on
 * LUMISIGN_OK. */
LUMISIGN_API int lumisign_restore_pixels(const unsigned char* pixels, int width, int height,
                                         size_t stride, int channels,
                                         const lumisign_options* options, unsigned char* out,
                                         size_t out_stride, lumisign_report** report,
                                         lumisign_error* error);

/* Checks the image at path like lumisign_detect_file, and stores in *json a
 * new NUL-terminated JSON object: lumisign-cli detect --json's object, also
 * when the image could not be checked (then its "error" and "error_code" say
 * why). Release it with lumisign_free. Returns the exit class lumisign-cli
 * gives: 0 authentic, 1 any other verdict, 2 an error (*json is NULL only
 * when memory ran out or json is NULL). */
LUMISIGN_API int lumisign_detect_file_json(const char* path, const lumisign_options* options,
                                           char** json);

/* Signed files (docs/signed-format.md), as lumisign-cli embed --sign and
 * detect --verify make and check them: a signature with a signing key's
 * secret half, which anyone holding its public key file can check.
 *
 * Reads input, signs the message into it with the secret key file NAME.key
 * and writes output (a lossless format, as for lumisign_embed_file).
 * passphrase is the NUL-terminated passphrase of a key file sealed under
 * one; NULL when the key file is not sealed. A sealed key without a
 * passphrase, a wrong passphrase and a key file that cannot be read all fail
 * with LUMISIGN_ERR_KEY, the error's text saying which. */
LUMISIGN_API int lumisign_sign_file(const char* input, const char* output,
                                    const unsigned char* message, size_t message_size,
                                    const char* secret_key_file, const char* passphrase,
                                    lumisign_error* error);

/* Checks the signed image at path against the count public key files
 * (NAME.pub, each trusted; count may be 0, then the image's key is named but
 * nothing is verified) and stores in *json a new NUL-terminated JSON object,
 * the one lumisign-cli detect --verify --json prints: "verdict" is
 * "authentic", "altered", "signed_by_other_key", "needs_public_key", ...;
 * release it with lumisign_free. Succeeds when the image was checked,
 * whatever the verdict; else *json is NULL (a public key file that cannot be
 * read fails with LUMISIGN_ERR_KEY). */
LUMISIGN_API int lumisign_verify_file(const char* path, const char* const* public_key_files,
                                      size_t count, char** json, lumisign_error* error);

/* 1 when a batch takes a file of this name for an image (.bmp, .dib, .png,
 * .tif, .tiff in any case), else 0. */
LUMISIGN_API int lumisign_is_image_name(const char* name);

/* The summary of a batch that a caller ran image by image (lumisign-dask
 * does), in lumisign-cli's words: for each of count images its exit class
 * statuses[i] (0, 1 or 2, as lumisign_detect_file_json returns it), the
 * "verdict" of its JSON line in verdicts[i] (NULL for an embedding, a
 * failure or a null verdict) and its "unverified_pixels" (0 when null).
 * verdicts and unverified_pixels may be NULL for an embedding batch
 * (detect 0). *lines receives the summary's lines, each ended by a newline
 * and without a program's name before it (free with lumisign_free). Returns
 * the batch's exit status as lumisign-cli gives it: 2 when an image failed
 * or there were none, 1 for findings, else 0; 2 with *lines NULL when an
 * argument is missing or memory ran out. */
LUMISIGN_API int lumisign_batch_summary(int detect, const int* statuses,
                                        const char* const* verdicts,
                                        const long long* unverified_pixels, size_t count,
                                        char** lines);

/* The same, with the "scheme" of each image's JSON line in schemes[i] (NULL
 * for a failure; schemes itself may be NULL), so that the summary also says,
 * once, what a verdict of theirs does not cover, as lumisign-cli's does: the
 * default scheme's blind spot when an image was found authentic by it. */
LUMISIGN_API int lumisign_batch_summary_schemes(int detect, const int* statuses,
                                                const char* const* verdicts,
                                                const char* const* schemes,
                                                const long long* unverified_pixels, size_t count,
                                                char** lines);

/* One image of a batch, as lumisign-cli detect PATH... and embed PATH...
 * --out-dir DIR take them. */
typedef struct lumisign_batch_item {
    char* path;   /* the image as it is opened */
    char* output; /* embed: where its watermarked copy goes; NULL for detect */
    /* Refused before it was opened (a folder that cannot be read, an output
     * that another input or the key or message file already has): its batch
     * line and the line for standard error; both NULL for an image to run. */
    char* line;
    char* reason;
} lumisign_batch_item;

/* The images of paths (files taken as they are, folders listed by the
 * command line's rules, with recursive their sub-folders too) in the batch's
 * order. out_dir NULL: a detect batch; else an embed batch writing under
 * out_dir (made if missing). message_file (may be NULL) and options' key
 * file are the paths no output may overwrite. Stores a new array in *items
 * and its length in *count; release it with lumisign_batch_free. Returns
 * LUMISIGN_OK, LUMISIGN_ERR_ARGUMENT or LUMISIGN_ERR_MEMORY. */
LUMISIGN_API int lumisign_collect_batch(const char* const* paths, size_t path_count, int recursive,
                                        const char* out_dir, const char* message_file,
                                        const lumisign_options* options,
                                        lumisign_batch_item** items, size_t* count);
LUMISIGN_API void lumisign_batch_free(lumisign_batch_item* items, size_t count);

/* Checks count images on threads threads (0: one per core) and stores for
 * each its exit class in statuses[i] and in lines[i] a new NUL-terminated
 * line (no newline): the one lumisign-cli detect's batch prints for it.
 * folder (NULL or "": the current one) is where relative paths are opened
 * from, as a batch started in that folder would; the lines show the paths
 * as given, so that a worker elsewhere writes the lines of the caller's own
 * batch.
 * Release each line with lumisign_free. Returns LUMISIGN_OK when every line
 * was made, else LUMISIGN_ERR_ARGUMENT or LUMISIGN_ERR_MEMORY (then every
 * line is NULL). */
LUMISIGN_API int lumisign_detect_files_json(const char* folder, const char* const* paths,
                                            size_t count, const lumisign_options* options,
                                            int threads, int* statuses, char** lines);

/* Embeds the message into count images, inputs[i] into outputs[i] (its
 * folder made if missing, the file replaced whole or not at all), like
 * lumisign-cli embed's batch; statuses and lines as above. */
LUMISIGN_API int lumisign_embed_files_json(const char* folder, const char* const* inputs,
                                           const char* const* outputs, size_t count,
                                           const unsigned char* message, size_t message_size,
                                           const lumisign_options* options, int threads,
                                           int* statuses, char** lines);

/* Settings for a process that runs many images one after another on its own
 * threads, as the batch does: image functions run on the calling thread only,
 * and freed image memory stays with the process. Call once before the
 * batch's first image; it changes the whole process, so only the program
 * (not a library) should call it. */
LUMISIGN_API void lumisign_prepare_batch_process(void);

/* Releases a string that the library handed out; NULL is ignored. */
LUMISIGN_API void lumisign_free(void* text);

/* Releases a report and its arrays; NULL is ignored. */
LUMISIGN_API void lumisign_report_free(lumisign_report* report);

/* The message bytes that lumisign-cli --text stores for the UTF-8 text of
 * size bytes (utf8 may be NULL when size is 0): its GB18030 form. Stores the
 * form's size in *written and, when out is not NULL, the form in out, which
 * holds capacity bytes; a call with out NULL asks how much room to give.
 * Fails with LUMISIGN_ERR_ARGUMENT when the text is not valid UTF-8 or has
 * no GB18030 form, or when out is too small: then out is left as it was and
 * *written still says the size needed. */
LUMISIGN_API int lumisign_text_to_message(const char* utf8, size_t size, unsigned char* out,
                                          size_t capacity, size_t* written, lumisign_error* error);

/* The fixed English sentence for a result code. */
LUMISIGN_API const char* lumisign_strerror(int code);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LUMISIGN_API_H */
