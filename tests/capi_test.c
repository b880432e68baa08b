/* Embed and detect through lumisign_api.h, compiled as C: pixel buffers and
 * BMP, PNG and TIFF files, grey, colour and colour with alpha, with and
 * without a key; restoring altered blocks; text to message bytes; the JSON
 * form and image names; the photos checked without their key; outputs that
 * are folders. */
#define _XOPEN_SOURCE 700

#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumisign_api.h"

/* Drives the C interface through pixel buffers, files and batches: most tests embed a message in
   the same textured image, read it back, then damage the image or the arguments and check the
   answer. A failed CHECK prints its message and adds to failures, and the run goes on, so main's
   exit status sums up the whole program. main fills dir, raw_key and key_path first, because the
   tests read them as shared state. The order in main matters too: test_errors reads in3.bmp, which
   test_file leaves in the folder. */
static int failures = 0;

/* The message is formatted only on failure, and its arguments are not evaluated when the check
   holds, so they must have no needed side effects. The do-while makes the macro one statement,
   which an if without braces can take. failures is a plain int without a lock, so threads must
   hand their result back instead of using CHECK. */
#define CHECK(ok, ...)                                     \
    do {                                                   \
        if (!(ok)) {                                       \
            fprintf(stderr, "FAILED line %d: ", __LINE__); \
            fprintf(stderr, __VA_ARGS__);                  \
            fputc('\n', stderr);                           \
            ++failures;                                    \
        }                                                  \
    } while (0)

/* 128 by 96 pixels make 16 by 12 blocks of 8 by 8, 192 in all. PAD makes a row of the buffer
   longer than its pixels: with three channels the stride is 128 * 3 + 5 = 389, so code that takes
   rows as tightly packed or aligned goes wrong at the second row. */
enum { W = 128, H = 96, PAD = 5 };

/* The zero byte in the middle means that strlen would see 19 of the 39 bytes, so the length must
   come from MESSAGE_SIZE. That macro takes one off sizeof for the terminator the compiler adds to
   the literal. */
static const unsigned char kMessage[] = "Proof of origin \xe4\xb8\xad\x00 with a zero inside";
#define MESSAGE_SIZE (sizeof kMessage - 1)

/* Filled by make_key_file, which writes the same bytes to key_path. The options hold pointers to
   these arrays and not copies, so the arrays have to live as long as the program. */
static unsigned char raw_key[LUMISIGN_KEY_BYTES];
static char dir[256];
/* Larger than dir, so that the folder and a short file name fit. snprintf would cut a longer path
   without a word, which is why the other path buffers here are larger than dir as well. */
static char key_path[300];

/* A textured image: every block differs, and alpha runs its own pattern. */
static unsigned char* make_pixels(int channels, size_t* stride) {
    unsigned char* p;
    int x, y, c;
    *stride = (size_t)W * channels + PAD;
    /* The caller owns the buffer and releases it with free. The size counts the padding of the
       last row too, so stride * H bytes may be copied or compared. */
    p = malloc(*stride * H);
    for (y = 0; y < H; ++y) {
        for (x = 0; x < W; ++x) {
            for (c = 0; c < channels; ++c) {
                /* The cast keeps the low eight bits. Pixel (10, 2) gets 30 + 10 + 60 + 20 % 17 =
                   103 in channel 1; pixel (127, 95) reaches 988 in channel 2 and stores 988 - 768
                   = 220. The remainder term breaks up what would otherwise be a plain slope. */
                p[y * *stride + x * channels + c] =
                    (unsigned char)(c == 3 ? (x * 7 + y) : (x * 3 + y * 5 + c * 60 + (x * y) % 17));
            }
        }
        /* malloc leaves the padding undefined, while the tests copy and compare whole buffers,
           padding included. A fixed value also shows whether a call wrote past the pixels of its
           input row. */
        memset(p + y * *stride + (size_t)W * channels, 0xAB, PAD);
    }
    return p;
}

/* Writes the low byte first whatever the machine's own byte order, as BMP headers require: 0x1234
   goes out as 34 12. */
static void put16(FILE* f, unsigned v) {
    fputc((int)(v & 0xFF), f);
    fputc((int)((v >> 8) & 0xFF), f);
}

/* The low half goes first, so 54 is written as 36 00 00 00 in hexadecimal. Higher bits than these
   32 are dropped where unsigned long is wider. */
static void put32(FILE* f, unsigned long v) {
    put16(f, (unsigned)(v & 0xFFFF));
    put16(f, (unsigned)((v >> 16) & 0xFFFF));
}

/* An uncompressed bottom-up BMP: 8-bit grey with its palette, or 24-bit BGR
 * from pixels in RGB order. */
static void write_bmp(const char* path, const unsigned char* p, size_t stride, int channels) {
    FILE* f = fopen(path, "wb");
    const int bits = channels == 1 ? 8 : 24;
    /* Rounds a row up to a multiple of four bytes, as BMP demands. With W = 128 the rows are 128
       or 384 bytes and need no filling; 126 pixels in colour would take 378 bytes and be rounded
       to 380. */
    const unsigned row = ((unsigned)(W * bits / 8) + 3u) & ~3u;
    const unsigned palette = channels == 1 ? 1024u : 0u;
    int x, y, i;
    fputc('B', f);
    fputc('M', f);
    /* The two headers take 14 + 40 = 54 bytes. A grey file is therefore 54 + 1024 + 128 * 96 =
       13366 bytes long with its pixels at 1078, and a colour file is 54 + 384 * 96 = 36918 bytes
       with its pixels at 54. */
    put32(f, 54 + palette + row * H);
    put32(f, 0);
    put32(f, 54 + palette);
    put32(f, 40);
    put32(f, W);
    /* A positive height declares the rows bottom-up, so the pixel loop below has to start at H -
       1. Changing one without the other would turn the image upside down. */
    put32(f, H);
    put16(f, 1);
    put16(f, (unsigned)bits);
    put32(f, 0);
    put32(f, row * H);
    put32(f, 2835);
    put32(f, 2835);
    put32(f, channels == 1 ? 256 : 0);
    put32(f, 0);
    /* Palette entry i is the grey level i, four bytes with the last one zero, so a pixel's index
       equals its brightness. In colour the palette size is 0 and the loop does not run. */
    for (i = 0; i < (int)(palette / 4); ++i) {
        fputc(i, f);
        fputc(i, f);
        fputc(i, f);
        fputc(0, f);
    }
    for (y = H - 1; y >= 0; --y) {
        unsigned written = 0;
        for (x = 0; x < W; ++x) {
            const unsigned char* px = p + y * stride + x * channels;
            if (channels == 1) {
                fputc(px[0], f);
                written += 1;
            } else {
                fputc(px[2], f);
                fputc(px[1], f);
                fputc(px[0], f);
                written += 3;
            }
        }
        /* written counts the bytes of this row, so the loop fills exactly up to the size that the
           header's figures were worked out from. */
        for (; written < row; ++written) {
            fputc(0, f);
        }
    }
    fclose(f);
}

static void make_key_file(void) {
    FILE* f;
    int i;
    for (i = 0; i < LUMISIGN_KEY_BYTES; ++i) {
        /* The product wraps at 256: the bytes run 11, 48, 85 and so on, and byte 7 is 270 - 256 =
           14. As 37 is odd, no value comes back within 256 bytes, so a key byte read from the
           wrong place shows. */
        raw_key[i] = (unsigned char)(i * 37 + 11);
    }
    snprintf(key_path, sizeof key_path, "%s/test.key", dir);
    f = fopen(key_path, "w");
    /* The file is text: this line first, then the key as lower-case hexadecimal with two digits a
       byte on a single line. The %02x keeps the leading zero of small bytes; without it 0x0b would
       shrink to one digit and shift the rest. */
    fputs("lumisign-key v1\n", f);
    for (i = 0; i < LUMISIGN_KEY_BYTES; ++i) {
        fprintf(f, "%02x", raw_key[i]);
    }
    fputc('\n', f);
    fclose(f);
    /* fopen creates the file with the rights the umask leaves, so the mode is set explicitly to
       reading and writing by the owner alone. */
    chmod(key_path, 0600);
}

/* The three ways to run: no key, the key's raw bytes, the same key's file. */
enum { NO_KEY, RAW_KEY, KEY_FILE, KEY_KINDS };
/* Indexed by the enum above, so the two must keep the same order. KEY_KINDS is no kind of its own
   but the count that main loops to. */
static const char* const kKeyNames[] = {"no key", "raw key", "key file"};

/* Fields not set here stay zero, channel_order among them, so a test that cares about the order
   sets it on its own copy. The copy still points at the shared key arrays. NO_KEY needs no branch:
   both key fields are then null. */
static lumisign_options options_for(int kind) {
    lumisign_options o;
    memset(&o, 0, sizeof o);
    if (kind == RAW_KEY) {
        o.key = raw_key;
    } else if (kind == KEY_FILE) {
        o.key_file = key_path;
    }
    return o;
}

/* Checks a report of kMessage in a W by H image that nobody has altered. keyed must be 0 or 1,
   since it is compared directly with the report's fields. The report stays the caller's to free,
   also when a check fails. */
static void check_authentic(const lumisign_report* r, int keyed, const char* what) {
    CHECK(r != NULL, "%s: a report", what);
    /* CHECK does not leave the function, so without this return the next line would read through a
       null pointer. */
    if (r == NULL) {
        return;
    }
    CHECK(r->verdict == LUMISIGN_AUTHENTIC, "%s: authentic, got %s", what, r->verdict_name);
    CHECK(strcmp(r->verdict_name, "authentic") == 0, "%s: verdict name", what);
    CHECK(r->keyed == keyed, "%s: scheme", what);
    CHECK(r->message_found == 1, "%s: message found", what);
    /* A message read under the default scheme is found but not called authentic; with a key both
       hold. */
    CHECK(r->message_authentic == keyed, "%s: message authenticity", what);
    /* The default scheme reads whole bytes up to its end marker, so the message
     * comes back as it went in; the keyed header stores its exact length. */
    CHECK(r->message_size == MESSAGE_SIZE && memcmp(r->message, kMessage, MESSAGE_SIZE) == 0,
          "%s: message bytes (%lu)", what, (unsigned long)r->message_size);
    /* The terminator lies after the counted bytes. As kMessage holds a zero itself, a reader who
       stops at the first one gets a shorter text, and message_size alone gives the full length. */
    CHECK(r->message[r->message_size] == '\0', "%s: message terminated", what);
    CHECK(r->block_rows == H / 8 && r->block_cols == W / 8, "%s: grid %dx%d", what, r->block_rows,
          r->block_cols);
    CHECK(r->altered_count == 0, "%s: no altered block", what);
    /* W and H are multiples of 8: every pixel lies in a checked block. */
    CHECK(r->unprotected_pixels == 0, "%s: unchecked pixels %lld", what, r->unprotected_pixels);
    CHECK(strcmp(r->scheme_name, keyed ? "keyed" : "default") == 0, "%s: scheme name %s", what,
          r->scheme_name);
    /* The text is matched with its spaces, so a change in the JSON's layout fails here. The
       closing brace in the second pattern also demands that error_code is the last member of the
       object. */
    CHECK(r->json != NULL && strstr(r->json, "\"verdict\": \"authentic\"") != NULL &&
              strstr(r->json, "\"error\": null, \"error_code\": null}") != NULL,
          "%s: the report's JSON %s", what, r->json != NULL ? r->json : "(none)");
}

/* Runs one image through four stages: embed into a second buffer and detect, damage one block and
   detect, embed in place as BGR and detect, and read that result as RGB. Each detection gives a
   new report in r, which is freed before the next one. */
static void test_pixels(int channels, int kind) {
    char what[64];
    size_t stride;
    unsigned char* in = make_pixels(channels, &stride);
    unsigned char* out = malloc(stride * H);
    unsigned char* before = malloc(stride * H);
    lumisign_options o = options_for(kind);
    lumisign_report* r = NULL;
    lumisign_error e;
    int x, y, rc, differs = 0;

    snprintf(what, sizeof what, "pixels, %d channels, %s", channels, kKeyNames[kind]);
    /* This copy serves twice: it shows that embedding left its input alone, padding included, and
       it is the fresh original for the embedding in place further down. */
    memcpy(before, in, stride * H);
    /* A sample that the embedding failed to write then reads as 0 and not as whatever malloc
       handed out. */
    memset(out, 0, stride * H);
    rc = lumisign_embed_pixels(in, W, H, stride, channels, kMessage, MESSAGE_SIZE, &o, out, stride,
                               &e);
    CHECK(rc == LUMISIGN_OK && e.code == 0 && e.text[0] == '\0', "%s: embed %d %s", what, rc,
          e.text);
    CHECK(memcmp(in, before, stride * H) == 0, "%s: input untouched", what);
    for (y = 0; y < H; ++y) {
        for (x = 0; x < W * channels; ++x) {
            const unsigned char a = in[y * stride + x];
            const unsigned char b = out[y * stride + x];
            /* x counts samples here, not pixels. With four channels, x = 7 is the alpha of pixel 7
               / 4 = 1, and it must match the input exactly. */
            if (channels == 4 && x % 4 == 3) {
                CHECK(a == b, "%s: alpha carried at (%d,%d)", what, x / 4, y);
            } else {
                differs |= a != b;
            }
        }
    }
    CHECK(differs, "%s: the watermark changed some pixels", what);

    rc = lumisign_detect_pixels(out, W, H, stride, channels, &o, &r, &e);
    CHECK(rc == LUMISIGN_OK, "%s: detect %d %s", what, rc, e.text);
    check_authentic(r, kind != NO_KEY, what);
    lumisign_report_free(r);

    /* Paint over block (5, 9) in every colour channel: that block, and only
     * that one, is altered. Three rows, as the default code is a parity per
     * column that an even number of flipped rows would leave as it was. */
    for (y = 5 * 8 + 2; y < 5 * 8 + 5; ++y) {
        for (x = 9 * 8 + 1; x < 9 * 8 + 7; ++x) {
            int c;
            for (c = 0; c < (channels == 4 ? 3 : channels); ++c) {
                /* Rows 42 to 44 and columns 73 to 78 lie within block (5, 9), whose pixels are
                   rows 40 to 47 and columns 72 to 79. Flipping the top bit moves a sample by 128,
                   so none of the painted ones can keep its value. */
                out[y * stride + x * channels + c] ^= 0x80;
            }
        }
    }
    rc = lumisign_detect_pixels(out, W, H, stride, channels, &o, &r, &e);
    CHECK(rc == LUMISIGN_OK && r != NULL, "%s: detect tampered %d %s", what, rc, e.text);
    if (r != NULL) {
        CHECK(r->verdict == LUMISIGN_ALTERED, "%s: tampered is altered, got %s", what,
              r->verdict_name);
        /* altered holds one flag per block, row by row: with 16 blocks in a row, block (5, 9) is
           entry 5 * 16 + 9 = 89. The count of 1 together with this flag rules out marks elsewhere. */
        CHECK(r->altered_count == 1 && r->altered != NULL && r->altered[5 * r->block_cols + 9] == 1,
              "%s: block (5, 9) alone altered (%lu)", what, (unsigned long)r->altered_count);
    }
    lumisign_report_free(r);

    /* In place, with the caller's order called BGR: the same pixels read back. */
    o.channel_order = LUMISIGN_ORDER_BGR;
    /* out still holds the damaged image, so the original pixels go back in before the same buffer
       serves as input and output. */
    memcpy(out, before, stride * H);
    rc = lumisign_embed_pixels(out, W, H, stride, channels, kMessage, MESSAGE_SIZE, &o, out, stride,
                               &e);
    CHECK(rc == LUMISIGN_OK, "%s: embed in place %d %s", what, rc, e.text);
    rc = lumisign_detect_pixels(out, W, H, stride, channels, &o, &r, &e);
    CHECK(rc == LUMISIGN_OK, "%s: detect in place %d", what, rc);
    check_authentic(r, kind != NO_KEY, what);
    lumisign_report_free(r);
    /* Grey has a single channel, so there is no order to get wrong. */
    if (channels >= 3) {
        /* Read as RGB, the channels the watermark went into are the wrong ones. */
        o.channel_order = LUMISIGN_ORDER_RGB;
        rc = lumisign_detect_pixels(out, W, H, stride, channels, &o, &r, &e);
        CHECK(rc == LUMISIGN_OK && r != NULL &&
                  r->verdict ==
                      (kind == NO_KEY ? LUMISIGN_NO_WATERMARK : LUMISIGN_NO_WATERMARK_FOR_KEY),
              "%s: the wrong channel order finds no watermark, got %s", what,
              r != NULL ? r->verdict_name : "no report");
        lumisign_report_free(r);
    }
    free(in);
    free(out);
    free(before);
}

/* Whether the report's block grid has any block set. */
static int any_cell_set(const lumisign_report* r) {
    size_t i;
    const size_t cells = (size_t)r->block_rows * (size_t)r->block_cols;
    for (i = 0; r->altered != NULL && i < cells; ++i) {
        if (r->altered[i] != 0) {
            return 1;
        }
    }
    return 0;
}

static void test_file(int channels, int kind) {
    char what[64], input[300], output[300];
    size_t stride;
    unsigned char* in = make_pixels(channels, &stride);
    lumisign_options o = options_for(kind);
    lumisign_report* r = NULL;
    lumisign_error e;
    int rc;

    snprintf(what, sizeof what, "file, %d channels, %s", channels, kKeyNames[kind]);
    snprintf(input, sizeof input, "%s/in%d.bmp", dir, channels);
    snprintf(output, sizeof output, "%s/out%d_%d.bmp", dir, channels, kind);
    write_bmp(input, in, stride, channels);

    rc = lumisign_embed_file(input, output, kMessage, MESSAGE_SIZE, &o, &e);
    CHECK(rc == LUMISIGN_OK, "%s: embed %d %s", what, rc, e.text);
    rc = lumisign_detect_file(output, &o, &r, &e);
    CHECK(rc == LUMISIGN_OK, "%s: detect %d %s", what, rc, e.text);
    check_authentic(r, kind != NO_KEY, what);
    lumisign_report_free(r);

    /* The unmarked input carries no watermark under either scheme. */
    rc = lumisign_detect_file(input, &o, &r, &e);
    CHECK(
        rc == LUMISIGN_OK && r != NULL &&
            r->verdict == (kind == NO_KEY ? LUMISIGN_NO_WATERMARK : LUMISIGN_NO_WATERMARK_FOR_KEY),
        "%s: the unmarked input has no watermark, got %s", what,
        r != NULL ? r->verdict_name : "no report");
    /* and no block of it is called altered. */
    CHECK(r != NULL && r->altered_count == 0 && !any_cell_set(r) &&
              strstr(r->json, "\"altered_blocks\": null") != NULL,
          "%s: the unmarked input lists no block: %s", what, r != NULL ? r->json : "no report");
    lumisign_report_free(r);
    /* Its keyed output, checked without the key, needs it. */
    if (kind != NO_KEY) {
        rc = lumisign_detect_file(output, NULL, &r, &e);
        CHECK(rc == LUMISIGN_OK && r != NULL && r->verdict == LUMISIGN_NEEDS_KEY &&
                  strcmp(r->verdict_name, "needs_key") == 0 && r->keyed == 0 &&
                  r->altered_count == 0 && !any_cell_set(r) &&
                  strstr(r->json, "\"altered_blocks\": null") != NULL,
              "%s: checked without the key, got %s", what, r != NULL ? r->json : "no report");
        lumisign_report_free(r);
    }
    free(in);
}

/* The first bytes of a file, to tell which format was written. */
static int file_starts_with(const char* path, const char* magic, size_t size) {
    /* Eight bytes are the most that size may ask for; the callers pass 2 and 4. */
    char head[8] = {0};
    FILE* f = fopen(path, "rb");
    size_t got;
    if (f == NULL) {
        return 0;
    }
    got = fread(head, 1, size, f);
    fclose(f);
    /* A file shorter than the magic gives a smaller count and so fails, even where the zeros
       already in head would have matched. */
    return got == size && memcmp(head, magic, size) == 0;
}

/* The command line's formats: each output written in the format its
 * extension names, each read back by its content, a lossy one refused. */
static void test_formats(int channels) {
    static const struct {
        const char* name; /* written from the previous row's output */
        const char* magic;
        /* Given explicitly because the TIFF mark ends in a zero byte, which strlen would leave
           out: it would compare three bytes and not four. */
        size_t magic_size;
    } kChain[] = {
        {"chain.png", "\x89PNG", 4}, {"chain.tif", "II*\0", 4}, {"chain.TIFF", "II*\0", 4},
        {"chain.PNG", "\x89PNG", 4}, {"chain.bmp", "BM", 2},
    };
    static const char* const kLossy[] = {"lossy.jpg", "lossy.JPEG", "lossy.webp"};
    char what[96], from[300], to[300], named[300];
    size_t stride, i;
    unsigned char* in = make_pixels(channels, &stride);
    lumisign_report* r = NULL;
    lumisign_error e;
    int rc;

    snprintf(from, sizeof from, "%s/formats%d.bmp", dir, channels);
    write_bmp(from, in, stride, channels);
    /* The first step reads a BMP, and each later one reads what the step before wrote, so PNG and
       TIFF are used as inputs too. The message is embedded anew over an image that already carries
       it, and it still has to come back intact with no altered block. */
    for (i = 0; i < sizeof kChain / sizeof kChain[0]; ++i) {
        snprintf(what, sizeof what, "%d channels, %s", channels, kChain[i].name);
        snprintf(to, sizeof to, "%s/%d%s", dir, channels, kChain[i].name);
        rc = lumisign_embed_file(from, to, kMessage, MESSAGE_SIZE, NULL, &e);
        CHECK(rc == LUMISIGN_OK, "%s: embed %d %s", what, rc, e.text);
        CHECK(file_starts_with(to, kChain[i].magic, kChain[i].magic_size),
              "%s: written in the format its extension names", what);
        rc = lumisign_detect_file(to, NULL, &r, &e);
        CHECK(rc == LUMISIGN_OK, "%s: detect %d %s", what, rc, e.text);
        check_authentic(r, 0, what);
        lumisign_report_free(r);
        snprintf(from, sizeof from, "%s", to);
    }

    /* Read by content, whatever the name says. */
    snprintf(named, sizeof named, "%s/png%d.named.bmp", dir, channels);
    /* The loop left from naming the last output, the BMP. It is set back to the PNG of the first
       row, for example 3chain.png, which is then renamed so that its name and its content
       disagree. */
    snprintf(from, sizeof from, "%s/%dchain.png", dir, channels);
    CHECK(rename(from, named) == 0, "rename %s", from);
    rc = lumisign_detect_file(named, NULL, &r, &e);
    CHECK(rc == LUMISIGN_OK, "%d channels, a PNG named .bmp: detect %d %s", channels, rc, e.text);
    check_authentic(r, 0, "a PNG named .bmp");
    lumisign_report_free(r);

    for (i = 0; i < sizeof kLossy / sizeof kLossy[0]; ++i) {
        snprintf(to, sizeof to, "%s/%s", dir, kLossy[i]);
        /* The input is known to be readable at this point, so the output's extension is what the
           refusal is about. Both runs of this test can share the names, as no file may appear
           under them. */
        rc = lumisign_embed_file(named, to, kMessage, MESSAGE_SIZE, NULL, &e);
        CHECK(rc == LUMISIGN_ERR_ARGUMENT && strstr(e.text, "lossy") != NULL,
              "%s refused as lossy: %d %s", kLossy[i], rc, e.text);
        CHECK(access(to, F_OK) != 0, "%s: nothing written", kLossy[i]);
    }
    free(in);
}

/* Text becomes the bytes that lumisign-cli --text stores: GB18030. */
static void test_text_to_message(void) {
    static const struct {
        const char* name;
        const char* utf8;
        /* Lengths are written out because strlen would count "a\0b" as one byte. The first text
           has 7 ASCII bytes and two characters of 3 bytes each in UTF-8, 13 in all; in GB18030
           those two take 2 bytes each, which gives 11. */
        size_t size;
        const char* bytes; /* GB18030 */
        size_t bytes_size;
    } kTexts[] = {
        {"ASCII and two-byte Chinese", "Hello, \xe6\xb0\xb4\xe5\x8d\xb0", 13,
         "Hello, \xcb\xae\xd3\xa1", 11},
        /* U+20000, outside the two-byte range: four bytes in GB18030. */
        {"a four-byte character", "\xf0\xa0\x80\x80", 4, "\x95\x32\x82\x36", 4},
        {"a zero byte inside", "a\0b", 3, "a\0b", 3},
        {"empty", "", 0, "", 0},
    };
    unsigned char out[32], small[4];
    size_t i, written;
    lumisign_error e;
    int rc;

    for (i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i) {
        /* No text here needs 99 bytes, so a call that forgets to store the size is noticed, above
           all for the empty text, whose size is 0. */
        written = 99;
        /* A null buffer of size 0 asks for the size alone and counts as success, so a caller can
           allocate before calling again. */
        rc = lumisign_text_to_message(kTexts[i].utf8, kTexts[i].size, NULL, 0, &written, &e);
        CHECK(rc == LUMISIGN_OK && written == kTexts[i].bytes_size, "%s: size asked: %d %lu",
              kTexts[i].name, rc, (unsigned long)written);
        /* The first byte after the message must keep this fill: the function adds no terminator
           and does not write beyond the size it reports. out has 32 bytes, well over the longest
           result of 11, so that byte exists. */
        memset(out, 0xEE, sizeof out);
        rc =
            lumisign_text_to_message(kTexts[i].utf8, kTexts[i].size, out, sizeof out, &written, &e);
        CHECK(rc == LUMISIGN_OK && e.code == 0 && written == kTexts[i].bytes_size &&
                  memcmp(out, kTexts[i].bytes, written) == 0 && out[written] == 0xEE,
              "%s: bytes: %d %s", kTexts[i].name, rc, e.text);
    }

    memset(small, 0xEE, sizeof small);
    rc =
        lumisign_text_to_message(kTexts[0].utf8, kTexts[0].size, small, sizeof small, &written, &e);
    /* Four bytes are too few for 11. The call fails but still reports the size needed, so the
       caller can try again, and the first byte of the buffer shows that no partial text was
       stored. */
    CHECK(rc == LUMISIGN_ERR_ARGUMENT && written == kTexts[0].bytes_size && small[0] == 0xEE &&
              strstr(e.text, "11 bytes") != NULL,
          "a buffer too small: %d %lu %s", rc, (unsigned long)written, e.text);
    /* The bytes ff and fe cannot occur in UTF-8. The valid start "ok " does not help: the text is
       refused as a whole. */
    rc = lumisign_text_to_message("ok \xff\xfe", 5, out, sizeof out, &written, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT && strstr(e.text, "UTF-8") != NULL, "invalid UTF-8: %d %s",
          rc, e.text);
    /* A lone surrogate is no character at all. */
    rc = lumisign_text_to_message("\xed\xa0\x80", 3, out, sizeof out, &written, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "a surrogate: %d", rc);
    rc = lumisign_text_to_message(NULL, 1, out, sizeof out, &written, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "null text");
    /* With no error structure either, the return code is the one way left to report the failure. */
    rc = lumisign_text_to_message("a", 1, out, sizeof out, NULL, NULL);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "no place for the size");
}

static void test_wrong_key(void) {
    size_t stride;
    unsigned char* p = make_pixels(3, &stride);
    unsigned char other[LUMISIGN_KEY_BYTES];
    lumisign_options o = options_for(RAW_KEY);
    lumisign_report* r = NULL;
    int rc;

    rc = lumisign_embed_pixels(p, W, H, stride, 3, kMessage, MESSAGE_SIZE, &o, p, stride, NULL);
    CHECK(rc == LUMISIGN_OK, "wrong key: embed %d", rc);
    memcpy(other, raw_key, sizeof other);
    other[0] ^= 1;
    o.key = other;
    rc = lumisign_detect_pixels(p, W, H, stride, 3, &o, &r, NULL);
    CHECK(rc == LUMISIGN_OK && r != NULL && r->verdict == LUMISIGN_NO_WATERMARK_FOR_KEY &&
              r->message_found == 0 && r->message_size == 0,
          "another key finds no watermark");
    lumisign_report_free(r);
    r = NULL;
    /* A key file named beside other bytes is the key used, for pixels and
     * files alike. */
    o.key_file = key_path;
    rc = lumisign_detect_pixels(p, W, H, stride, 3, &o, &r, NULL);
    CHECK(rc == LUMISIGN_OK && r != NULL && r->verdict == LUMISIGN_AUTHENTIC,
          "a key file wins over other key bytes (pixels)");
    lumisign_report_free(r);
    r = NULL;
    {
        char path[300];
        snprintf(path, sizeof path, "%s/wrong_key.bmp", dir);
        write_bmp(path, p, stride, 3);
        rc = lumisign_detect_file(path, &o, &r, NULL);
        CHECK(rc == LUMISIGN_OK && r != NULL && r->verdict == LUMISIGN_AUTHENTIC,
              "a key file wins over other key bytes (file)");
        lumisign_report_free(r);
    }
    free(p);
}

/* Every failure: its code, a line of text, and no report. */
static void test_errors(void) {
    size_t stride;
    unsigned char* p = make_pixels(3, &stride);
    unsigned char big[4 * 4 * 3];
    lumisign_options o = options_for(NO_KEY);
    lumisign_options missing_key = options_for(KEY_FILE);
    lumisign_report sentinel;
    lumisign_report* r = &sentinel; /* must come back NULL */
    lumisign_error e;
    char path[300], text_path[300];
    FILE* f;
    int rc;

    missing_key.key_file = "/nonexistent/lumisign.key";
    snprintf(path, sizeof path, "%s/missing.bmp", dir);
    snprintf(text_path, sizeof text_path, "%s/not-an-image.bmp", dir);
    f = fopen(text_path, "w");
    fputs("not an image\n", f);
    fclose(f);

    rc = lumisign_embed_pixels(NULL, W, H, stride, 3, kMessage, 1, &o, p, stride, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT && e.code == rc && e.text[0] != '\0', "null pixels");
    rc = lumisign_embed_pixels(p, 0, H, stride, 3, kMessage, 1, &o, p, stride, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "zero width");
    rc = lumisign_embed_pixels(p, W, H, stride, 2, kMessage, 1, &o, p, stride, &e);
    CHECK(rc == LUMISIGN_ERR_CHANNELS, "two channels");
    rc = lumisign_embed_pixels(p, W, H, W * 3 - 1, 3, kMessage, 1, &o, p, stride, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "stride shorter than a row");
    rc = lumisign_embed_pixels(p, W, H, stride, 3, kMessage, 1, &o, NULL, stride, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "no output");
    rc = lumisign_embed_pixels(p, W, H, stride, 3, kMessage, 0, &o, p, stride, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "empty message");
    o.channel_order = 7;
    rc = lumisign_embed_pixels(p, W, H, stride, 3, kMessage, 1, &o, p, stride, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "unknown channel order");
    o.channel_order = LUMISIGN_ORDER_RGB;
    memset(big, 0, sizeof big);
    rc = lumisign_embed_pixels(big, 4, 4, 12, 3, kMessage, MESSAGE_SIZE, &o, big, 12, &e);
    CHECK(rc == LUMISIGN_ERR_TOO_LONG, "message longer than a 4x4 image carries: %d", rc);
    rc = lumisign_embed_pixels(p, W, H, stride, 3, kMessage, 1, &missing_key, p, stride, &e);
    CHECK(rc == LUMISIGN_ERR_KEY && strstr(e.text, "lumisign.key") != NULL,
          "missing key file: %d %s", rc, e.text);
    rc = lumisign_detect_pixels(p, W, H, stride, 3, &missing_key, &r, &e);
    CHECK(rc == LUMISIGN_ERR_KEY && r == NULL, "detect, missing key file: %d", rc);
    rc = lumisign_detect_pixels(p, W, H, stride, 3, &o, NULL, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "detect without a report");

    rc = lumisign_embed_file(path, text_path, kMessage, 1, NULL, &e);
    CHECK(rc == LUMISIGN_ERR_OPEN, "embed, missing input: %d", rc);
    rc = lumisign_embed_file(text_path, path, kMessage, 1, NULL, &e);
    CHECK(rc == LUMISIGN_ERR_NOT_IMAGE, "embed, not an image: %d %s", rc, e.text);
    rc = lumisign_embed_file(path, "out.jpg", kMessage, 1, NULL, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT && strstr(e.text, "out.jpg") != NULL,
          "embed, lossy output named: %d %s", rc, e.text);
    rc = lumisign_embed_file(NULL, path, kMessage, 1, NULL, NULL);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "embed, null input");
    rc = lumisign_detect_file(path, NULL, &r, &e);
    CHECK(rc == LUMISIGN_ERR_OPEN && r == NULL && strstr(e.text, "opened") != NULL,
          "detect, missing file: %d %s", rc, e.text);
    rc = lumisign_detect_file(text_path, NULL, &r, NULL);
    CHECK(rc == LUMISIGN_ERR_NOT_IMAGE && r == NULL, "detect, not an image: %d", rc);
    /* A keyed check takes 16-bit samples only as an 8-bit image's, times 257. */
    snprintf(path, sizeof path, "%s/wide.pgm", dir);
    f = fopen(path, "wb");
    fputs("P5\n16 16\n65535\n", f);
    for (int i = 0; i < 16 * 16; ++i) {
        fputc(i == 200 ? 0x12 : 0x40, f);
        fputc(0x40, f);
    }
    fclose(f);
    {
        lumisign_options keyed = options_for(RAW_KEY);
        rc = lumisign_detect_file(path, &keyed, &r, &e);
        CHECK(
            rc == LUMISIGN_ERR_NOT_IMAGE && r == NULL && strstr(e.text, "multiples of 257") != NULL,
            "detect, 16-bit samples of no 8-bit image: %d %s", rc, e.text);
    }
    snprintf(path, sizeof path, "%s/in3.bmp", dir);
    rc = lumisign_embed_file(path, "/nonexistent/out.bmp", kMessage, 1, NULL, &e);
    CHECK(rc == LUMISIGN_ERR_WRITE, "embed, unwritable output: %d %s", rc, e.text);

    CHECK(strcmp(lumisign_strerror(LUMISIGN_ERR_KEY), lumisign_strerror(LUMISIGN_ERR_OPEN)) != 0,
          "each code has its sentence");
    lumisign_report_free(NULL);
    free(p);
}

/* The JSON of lumisign-cli detect --json for any outcome, with its exit class,
 * and the batch's rule for image names. */
static void test_json_and_names(void) {
    /* Letter case does not matter, but only the last extension of the last path component counts:
       "x.bmp.txt" ends in txt, and in "x.png/y" the extension belongs to the folder. A bare "bmp"
       has no dot and so no extension. */
    static const struct {
        const char* name;
        int image;
    } kNames[] = {{"a.bmp", 1}, {"A.PNG", 1},     {"x.TiFf", 1},  {"dir/x.tif", 1}, {"x.jpg", 0},
                  {"bmp", 0},   {"x.bmp.txt", 0}, {"x.png/y", 0}, {"", 0}};
    char input[300], output[300], missing[300];
    size_t stride, i;
    unsigned char* in = make_pixels(3, &stride);
    char* json = NULL;
    int rc;

    snprintf(input, sizeof input, "%s/json-in.bmp", dir);
    snprintf(output, sizeof output, "%s/json-out.bmp", dir);
    snprintf(missing, sizeof missing, "%s/json-missing.bmp", dir);
    write_bmp(input, in, stride, 3);
    rc = lumisign_embed_file(input, output, kMessage, MESSAGE_SIZE, NULL, NULL);
    CHECK(rc == LUMISIGN_OK, "json: embed %d", rc);

    /* The return value is a class of outcome and not an error code: 0 for authentic, 1 for no
       watermark, 2 for a failure. In these cases there is a JSON text, also after a failure, and
       the caller releases it with lumisign_free. */
    rc = lumisign_detect_file_json(output, NULL, &json);
    CHECK(rc == 0 && json != NULL && strstr(json, "\"verdict\": \"authentic\"") != NULL &&
              strstr(json, "\"error\": null, \"error_code\": null}") != NULL,
          "json: authentic, status %d: %s", rc, json != NULL ? json : "(none)");
    lumisign_free(json);
    rc = lumisign_detect_file_json(input, NULL, &json);
    CHECK(rc == 1 && json != NULL && strstr(json, "\"verdict\": \"no_watermark\"") != NULL &&
              strstr(json, "\"error\": null") != NULL,
          "json: no watermark, status %d: %s", rc, json != NULL ? json : "(none)");
    lumisign_free(json);
    rc = lumisign_detect_file_json(missing, NULL, &json);
    CHECK(rc == 2 && json != NULL && strstr(json, "\"verdict\": null") != NULL &&
              strstr(json,
                     "\"error\": \"the image file cannot be opened\", "
                     "\"error_code\": \"cannot_open\"}") != NULL,
          "json: missing file, status %d: %s", rc, json != NULL ? json : "(none)");
    lumisign_free(json);
    rc = lumisign_detect_file_json(NULL, NULL, &json);
    CHECK(rc == 2 && json != NULL && strstr(json, "\"error_code\": \"incomplete\"") != NULL,
          "json: no path, status %d: %s", rc, json != NULL ? json : "(none)");
    lumisign_free(json);
    /* Without a place for the text the status is all that the caller gets, and it is that of a
       failure. */
    CHECK(lumisign_detect_file_json(output, NULL, NULL) == 2, "json: nowhere to store it");

    for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        CHECK(lumisign_is_image_name(kNames[i].name) == kNames[i].image, "image name '%s'",
              kNames[i].name);
    }
    CHECK(lumisign_is_image_name(NULL) == 0, "no name");

    /* The batch calls: each line is the path, then the single file's object. */
    {
        const char* paths[3];
        const char* outs[3];
        const char* bad[2];
        /* -1 is none of the statuses 0, 1 and 2, so an entry that the call did not fill in stands
           out. */
        int statuses[3] = {-1, -1, -1};
        char* lines[3] = {NULL, NULL, NULL};
        char folder[300], marked[320];
        lumisign_batch_item* items = NULL;
        size_t count = 0;
        paths[0] = output;
        paths[1] = input;
        paths[2] = missing;
        /* The three files give three different statuses, so a result stored at the wrong index
           shows. One file that cannot be opened does not make the call itself fail. */
        rc = lumisign_detect_files_json(NULL, paths, 3, NULL, 2, statuses, lines);
        CHECK(rc == LUMISIGN_OK && statuses[0] == 0 && statuses[1] == 1 && statuses[2] == 2,
              "batch: detect %d, statuses %d %d %d", rc, statuses[0], statuses[1], statuses[2]);
        for (i = 0; i < 3; ++i) {
            lumisign_detect_file_json(paths[i], NULL, &json);
            CHECK(json != NULL && lines[i] != NULL, "batch: line %u", (unsigned)i);
            if (json != NULL && lines[i] != NULL) {
                /* The text put around the two strings is 13 characters long, the skipped brace
                   takes one away and the terminator adds one, so 13 bytes beyond the two lengths
                   are needed and 16 are enough. */
                const size_t size = strlen(paths[i]) + strlen(json) + 16;
                char* expected = malloc(size);
                CHECK(expected != NULL, "batch: memory");
                if (expected == NULL) {
                    break;
                }
                /* json + 1 skips the opening brace, so the path becomes the first member of the
                   same object. The path goes in as it is, which works because these names hold no
                   quotes or backslashes that JSON would have to escape. */
                snprintf(expected, size, "{\"path\": \"%s\", %s", paths[i], json + 1);
                CHECK(strcmp(lines[i], expected) == 0, "batch: line %u is %s", (unsigned)i,
                      lines[i]);
                free(expected);
            }
            lumisign_free(json);
            lumisign_free(lines[i]);
        }

        /* Neither batch-out nor sub exists yet, so the batch has to make both levels of the folder
           before it can write. */
        snprintf(folder, sizeof folder, "%s/batch-out/sub", dir);
        snprintf(marked, sizeof marked, "%s/x.bmp", folder);
        outs[0] = marked;
        /* paths + 1 is the unmarked input. lines[0] was freed in the loop above and gets a new
           text here. */
        rc = lumisign_embed_files_json(NULL, paths + 1, outs, 1, kMessage, MESSAGE_SIZE, NULL, 0,
                                       statuses, lines);
        CHECK(rc == LUMISIGN_OK && statuses[0] == 0 && lines[0] != NULL &&
                  strstr(lines[0], "\"error_code\": null}") != NULL,
              "batch: embed into a new folder %d: %s", rc, lines[0] != NULL ? lines[0] : "");
        lumisign_free(lines[0]);
        rc = lumisign_detect_file_json(marked, NULL, &json);
        CHECK(rc == 0, "batch: the embedded copy is authentic (%d)", rc);
        lumisign_free(json);

        bad[0] = output;
        bad[1] = NULL;
        /* A null among the paths is a fault of the caller and fails the whole call, unlike a file
           that cannot be opened, which gets a line of its own. */
        CHECK(lumisign_detect_files_json(NULL, bad, 2, NULL, 1, statuses, lines) ==
                  LUMISIGN_ERR_ARGUMENT,
              "batch: a missing path");
        /* With a count of 0 the arrays are not needed, so null pointers are accepted. */
        CHECK(lumisign_detect_files_json(NULL, NULL, 0, NULL, 1, NULL, NULL) == LUMISIGN_OK,
              "batch: nothing to do");

        /* A folder and a file: the folder's images by name, the file as it is. */
        paths[0] = folder;
        paths[1] = missing;
        /* The folder is replaced by the one image in it, and the items keep the order of the
           arguments. The second path stays in the list although no such file exists, as opening it
           is left to the step that works on it. Without an output folder, output is null. */
        rc = lumisign_collect_batch(paths, 2, 0, NULL, NULL, NULL, &items, &count);
        CHECK(rc == LUMISIGN_OK && count == 2 && strcmp(items[0].path, marked) == 0 &&
                  strcmp(items[1].path, missing) == 0 && items[0].output == NULL &&
                  items[0].line == NULL && items[1].line == NULL,
              "batch: collect %d, %u items", rc, (unsigned)count);
        lumisign_batch_free(items, count);
        /* Two inputs of one name into one folder: the second is refused. */
        paths[1] = marked;
        /* The folder gives x.bmp and the second argument is that same file, so both would be
           written to x.bmp under dir. The first keeps the name. The second comes back with its
           result line already filled in, and comparing strstr with the start of reason demands
           that the reason begins with those words. */
        rc = lumisign_collect_batch(paths, 2, 0, dir, NULL, NULL, &items, &count);
        CHECK(rc == LUMISIGN_OK && count == 2 && items[0].line == NULL && items[1].line != NULL &&
                  strstr(items[1].line, "\"error_code\": \"refused\"}") != NULL &&
                  strstr(items[1].reason, "refusing to write") == items[1].reason,
              "batch: a shared output %d", rc);
        lumisign_batch_free(items, count);
    }
    free(in);
}

/* Threads embedding and detecting at once each get their own answer. */
static void* worker(void* arg) {
    const int n = *(const int*)arg;
    size_t stride;
    /* Even numbers work in colour and odd ones in grey, and multiples of 3 have a key. Among the
       six threads 0 is colour with a key, 3 is grey with a key, and the others run without one, so
       both schemes and both layouts overlap in time. */
    unsigned char* p = make_pixels(n % 2 == 0 ? 3 : 1, &stride);
    unsigned char message[16];
    lumisign_options o = options_for(n % 3 == 0 ? RAW_KEY : NO_KEY);
    lumisign_report* r = NULL;
    const int channels = n % 2 == 0 ? 3 : 1;
    int round, ok = 1;
    for (round = 0; round < 10; ++round) {
        /* The text differs by thread and round, so a message that leaked from another thread or
           was left from the round before is told apart. "thread 5/9" has 10 characters and fits
           the 16 bytes. */
        snprintf((char*)message, sizeof message, "thread %d/%d", n, round);
        ok &= lumisign_embed_pixels(p, W, H, stride, channels, message, strlen((char*)message), &o,
                                    p, stride, NULL) == LUMISIGN_OK;
        ok &= lumisign_detect_pixels(p, W, H, stride, channels, &o, &r, NULL) == LUMISIGN_OK;
        /* The null test comes first, so the fields are read only when there is a report. As p is
           marked in place, each round writes over the mark of the last one and the newest message
           has to win. */
        ok &= r != NULL && r->verdict == LUMISIGN_AUTHENTIC &&
              r->message_size == strlen((char*)message) &&
              memcmp(r->message, message, r->message_size) == 0;
        lumisign_report_free(r);
    }
    free(p);
    /* The answer goes back through the return value, since CHECK would change the shared count
       from several threads at once. */
    return ok ? arg : NULL;
}

static void test_threads(void) {
    enum { N = 6 };
    pthread_t threads[N];
    int ids[N], i;
    for (i = 0; i < N; ++i) {
        /* Each thread gets the address of its own number, which stays unchanged until the join.
           The address of i would show a value that the loop has moved on from. */
        ids[i] = i;
        pthread_create(&threads[i], NULL, worker, &ids[i]);
    }
    for (i = 0; i < N; ++i) {
        void* result = NULL;
        pthread_join(threads[i], &result);
        CHECK(result == &ids[i], "thread %d: every round authentic with its own message", i);
    }
}

/* An output that overlaps the input without being it, one row further on,
 * gets what a separate output gets: no row is overwritten before it is
 * read. Wide, so that the image takes several bands. */
static void test_overlapping_output(int kind) {
    enum { WIDE = 4096, ROWS = 96 };
    const size_t stride = (size_t)WIDE * 3;
    char what[64];
    unsigned char* in = malloc(stride * ROWS);
    unsigned char* separate = malloc(stride * ROWS);
    /* One row more than the image, because the output starts one row into the buffer and must
       still end inside it. */
    unsigned char* shared = malloc(stride * (ROWS + 1));
    lumisign_options o = options_for(kind);
    lumisign_report* r = NULL;
    lumisign_error e;
    size_t i;
    int rc;

    snprintf(what, sizeof what, "overlapping output, %s", kKeyNames[kind]);
    for (i = 0; i < stride * ROWS; ++i) {
        /* Rows have to differ, or reading a row already overwritten would go unnoticed. The stride
           12288 is a multiple of 256, so i * 7 repeats from row to row and the row term sets them
           apart: the first sample is 0 in row 0 and 13 + 4096 % 29 = 20 in row 1. */
        in[i] = (unsigned char)(i * 7 + i / stride * 13 + (i / 3) % 29);
    }
    memcpy(shared, in, stride * ROWS);
    rc = lumisign_embed_pixels(in, WIDE, ROWS, stride, 3, kMessage, MESSAGE_SIZE, &o, separate,
                               stride, &e);
    CHECK(rc == LUMISIGN_OK, "%s: separate embed %d %s", what, rc, e.text);
    /* The result of row 0 belongs where row 1 of the input still lies. Going from the top down
       without keeping rows aside would therefore destroy the next row before it is read. */
    rc = lumisign_embed_pixels(shared, WIDE, ROWS, stride, 3, kMessage, MESSAGE_SIZE, &o,
                               shared + stride, stride, &e);
    CHECK(rc == LUMISIGN_OK, "%s: overlapping embed %d %s", what, rc, e.text);
    /* With a key the two outputs are not compared with each other; the detection below is what the
       shared one has to pass. */
    if (kind == NO_KEY) {
        /* The default scheme's bytes depend on the pixels alone. */
        CHECK(memcmp(shared + stride, separate, stride * ROWS) == 0, "%s: the same bytes", what);
    }
    rc = lumisign_detect_pixels(shared + stride, WIDE, ROWS, stride, 3, &o, &r, &e);
    CHECK(rc == LUMISIGN_OK && r != NULL && r->verdict == LUMISIGN_AUTHENTIC &&
              r->altered_count == 0 && r->message_size == MESSAGE_SIZE,
          "%s: detect %d %s, %s", what, rc, e.text, r != NULL ? r->verdict_name : "no report");
    lumisign_report_free(r);
    free(in);
    free(separate);
    free(shared);
}

/* Self-recovery: a patch of whole blocks painted over in the signed image. */
enum { PATCH_TOP = 3, PATCH_LEFT = 6, PATCH_ROWS = 3, PATCH_COLS = 4 };

/* Integer division turns a pixel into its block: rows 3 to 5 and columns 6 to 9, which are pixel
   rows 24 to 47 and pixel columns 48 to 79. That is 12 blocks with 768 pixels. */
static int in_patch(int x, int y) {
    return y / 8 >= PATCH_TOP && y / 8 < PATCH_TOP + PATCH_ROWS && x / 8 >= PATCH_LEFT &&
           x / 8 < PATCH_LEFT + PATCH_COLS;
}

/* A flat grey over the texture changes every block of the patch; alpha stays. */
static void paint_patch(unsigned char* p, size_t stride, int channels) {
    int x, y, c;
    for (y = 0; y < H; ++y) {
        for (x = 0; x < W; ++x) {
            /* in_patch is part of the loop's condition, so a pixel outside the patch is left
               without a write. */
            for (c = 0; c < (channels == 4 ? 3 : channels) && in_patch(x, y); ++c) {
                p[y * stride + x * channels + c] = 200;
            }
        }
    }
}

/* The mean absolute difference of the patch's colour samples. */
static double patch_difference(const unsigned char* a, const unsigned char* b, size_t stride,
                               int channels) {
    long total = 0, count = 0;
    int x, y, c;
    for (y = 0; y < H; ++y) {
        for (x = 0; x < W; ++x) {
            for (c = 0; c < (channels == 4 ? 3 : channels) && in_patch(x, y); ++c) {
                /* Both bytes are widened to int before the subtraction, so the difference can be
                   negative and abs gives its true size. */
                total += abs(a[y * stride + x * channels + c] - b[y * stride + x * channels + c]);
                ++count;
            }
        }
    }
    return count == 0 ? 0.0 : (double)total / (double)count;
}

/* 1 when the two images hold the same pixels, whatever their rows' padding. */
static int same_pixels(const unsigned char* a, const unsigned char* b, size_t stride,
                       int channels) {
    int y;
    for (y = 0; y < H; ++y) {
        /* Compares the pixels of a row and stops before the padding, which the library's output
           need not fill. */
        if (memcmp(a + y * stride, b + y * stride, (size_t)W * channels) != 0) {
            return 0;
        }
    }
    return 1;
}

/* A restore of the altered patch: the report lists exactly its blocks as
 * rebuilt, every pixel outside it is the altered one to the byte (alpha
 * everywhere), and the patch has come back near the signed pixels. */
static void check_restored(const lumisign_report* r, const unsigned char* restored,
                           const unsigned char* signed_pixels, const unsigned char* altered,
                           size_t stride, int channels, const char* what) {
    unsigned char seen[PATCH_ROWS][PATCH_COLS];
    int x, y, c, kept = 1;
    size_t i;
    double before, after;

    CHECK(r != NULL, "%s: a report", what);
    if (r == NULL) {
        return;
    }
    CHECK(r->verdict == LUMISIGN_ALTERED, "%s: still altered, got %s", what, r->verdict_name);
    CHECK(r->altered_count == PATCH_ROWS * PATCH_COLS, "%s: %lu blocks altered", what,
          (unsigned long)r->altered_count);
    if (channels == 4) {
        /* The payload holds no alpha: every altered block stays as found. */
        CHECK(r->restored_count == 0 && r->unrestorable_count == r->altered_count,
              "%s: with alpha, %lu restored, %lu unrestorable", what,
              (unsigned long)r->restored_count, (unsigned long)r->unrestorable_count);
        CHECK(r->json != NULL && strstr(r->json, "\"restored_blocks\": []") != NULL &&
                  strstr(r->json, "\"unrestorable_blocks\": [[3, 6], ") != NULL,
              "%s: the JSON lists them: %s", what, r->json != NULL ? r->json : "(none)");
        for (y = 0; y < H; ++y) {
            kept &= memcmp(restored + y * stride, altered + y * stride, (size_t)W * channels) == 0;
        }
        CHECK(kept, "%s: with alpha, the image comes back as it was given", what);
        return;
    }
    CHECK(r->restored_count == r->altered_count && r->unrestorable_count == 0 &&
              r->restored_blocks != NULL && r->unrestorable_blocks != NULL,
          "%s: %lu restored, %lu unrestorable", what, (unsigned long)r->restored_count,
          (unsigned long)r->unrestorable_count);
    memset(seen, 0, sizeof seen);
    for (i = 0; r->restored_blocks != NULL && i < r->restored_count; ++i) {
        const int row = r->restored_blocks[2 * i] - PATCH_TOP;
        const int col = r->restored_blocks[2 * i + 1] - PATCH_LEFT;
        const int inside = row >= 0 && row < PATCH_ROWS && col >= 0 && col < PATCH_COLS;
        CHECK(inside && !seen[row][col], "%s: restored block (%d, %d) once, in the patch", what,
              r->restored_blocks[2 * i], r->restored_blocks[2 * i + 1]);
        if (inside) {
            seen[row][col] = 1;
        }
    }
    CHECK(r->json != NULL && strstr(r->json, "\"restored_blocks\": [[3, 6], ") != NULL &&
              strstr(r->json, "\"unrestorable_blocks\": []") != NULL,
          "%s: the JSON lists them: %s", what, r->json != NULL ? r->json : "(none)");
    for (y = 0; y < H; ++y) {
        for (x = 0; x < W; ++x) {
            for (c = 0; c < channels; ++c) {
                if (!in_patch(x, y) || c == 3) {
                    kept &= restored[y * stride + x * channels + c] ==
                            altered[y * stride + x * channels + c];
                }
            }
        }
    }
    CHECK(kept, "%s: every pixel outside the patch, and alpha, as it was", what);
    /* The rebuilt blocks come from a compact copy: near, not the same. */
    before = patch_difference(altered, signed_pixels, stride, channels);
    after = patch_difference(restored, signed_pixels, stride, channels);
    CHECK(after < before / 2, "%s: the patch is off the signed pixels by %.2f, altered by %.2f",
          what, after, before);
}

/* Where a restore's output goes: its own buffer, the input itself, or the
 * input's buffer one row further on. */
enum { SEPARATE, IN_PLACE, OVERLAPPING };
/* Indexed by the enum above, so the two must stay in the same order. */
static const char* const kPlaces[] = {"separate", "in place", "overlapping"};

/* Signs an image with the recovery payload, then restores it twice into the chosen place, first
   untouched and then with the patch painted over. kind must stand for a key, since signing with
   the payload is refused without one. */
static void test_restore_pixels(int channels, int kind, int order, int place) {
    char what[96];
    size_t stride;
    unsigned char* in = make_pixels(channels, &stride);
    const size_t size = stride * H;
    unsigned char* signed_pixels = malloc(size);
    unsigned char* altered = malloc(size);
    /* One row more than an image, so that the same buffer serves for the input alone, for working
       in place and for an output one row further on. */
    unsigned char* buffer = malloc(size + stride);
    unsigned char* source = buffer;
    /* SEPARATE is the one case with memory of its own. In the other two out points into buffer,
       which is why the end of the test frees out under that condition alone. */
    unsigned char* out = place == SEPARATE   ? malloc(size)
                         : place == IN_PLACE ? buffer
                                             : buffer + stride;
    lumisign_options o = options_for(kind);
    lumisign_report* r = NULL;
    lumisign_error e;
    int rc;

    snprintf(what, sizeof what, "restore, %d channels, %s, %s, %s", channels, kKeyNames[kind],
             order == LUMISIGN_ORDER_BGR ? "BGR" : "RGB", kPlaces[place]);
    o.channel_order = order;
    rc = lumisign_embed_pixels_recoverable(in, W, H, stride, channels, kMessage, MESSAGE_SIZE, &o,
                                           signed_pixels, stride, &e);
    CHECK(rc == LUMISIGN_OK, "%s: embed %d %s", what, rc, e.text);
    rc = lumisign_detect_pixels(signed_pixels, W, H, stride, channels, &o, &r, &e);
    CHECK(rc == LUMISIGN_OK, "%s: detect %d %s", what, rc, e.text);
    /* To a plain detection the recoverable image is an ordinary keyed one, with the same message
       and no altered block. */
    check_authentic(r, 1, what);
    CHECK(r != NULL && r->restored_count == 0 && r->restored_blocks == NULL &&
              r->unrestorable_count == 0 && r->unrestorable_blocks == NULL &&
              strstr(r->json, "restored_blocks") == NULL,
          "%s: a detection lists no restore", what);
    lumisign_report_free(r);

    /* Untouched: authentic, nothing rebuilt, the pixels as they were. */
    memcpy(source, signed_pixels, size);
    rc = lumisign_restore_pixels(source, W, H, stride, channels, &o, out, stride, &r, &e);
    /* After a restore the two lists are there even when they are empty, while a detection leaves
       them null. A caller can tell "nothing had to be rebuilt" from "no restore was made". */
    CHECK(rc == LUMISIGN_OK && r != NULL && r->verdict == LUMISIGN_AUTHENTIC &&
              r->restored_count == 0 && r->restored_blocks != NULL && r->unrestorable_count == 0 &&
              r->unrestorable_blocks != NULL,
          "%s: untouched %d %s", what, rc, e.text);
    CHECK(same_pixels(out, signed_pixels, stride, channels), "%s: untouched pixels unchanged",
          what);
    lumisign_report_free(r);

    memcpy(altered, signed_pixels, size);
    paint_patch(altered, stride, channels);
    /* The first restore may have written over source, so it is filled again. altered keeps the
       damaged pixels apart, because this call may overwrite its input and the check afterwards
       still needs them. */
    memcpy(source, altered, size);
    rc = lumisign_restore_pixels(source, W, H, stride, channels, &o, out, stride, &r, &e);
    CHECK(rc == LUMISIGN_OK && e.code == 0, "%s: %d %s", what, rc, e.text);
    check_restored(r, out, signed_pixels, altered, stride, channels, what);
    lumisign_report_free(r);

    free(in);
    free(signed_pixels);
    free(altered);
    if (place == SEPARATE) {
        free(out);
    }
    free(buffer);
}

/* The library's own BMP output (8-bit grey with a palette, or 24-bit), read
 * into rows of stride bytes in RGB order; 0 when it is not such a file. */
static int read_bmp(const char* path, unsigned char* p, size_t stride, int channels) {
    /* 65536 bytes hold the larger of the two kinds of file, 36918 bytes in colour. Being static,
       the array is shared between calls, so this function must not run in two threads at once. */
    static unsigned char data[1 << 16];
    FILE* f = fopen(path, "rb");
    size_t got;
    long offset, width, height, bits, row, x, y;
    if (f == NULL) {
        return 0;
    }
    got = fread(data, 1, sizeof data, f);
    fclose(f);
/* Puts the value together byte by byte, low byte first, so it depends neither on the machine's
   byte order nor on the alignment of the field. */
#define LE32(at)                                                               \
    ((long)data[at] | (long)data[(at) + 1] << 8 | (long)data[(at) + 2] << 16 | \
     (long)data[(at) + 3] << 24)
    if (got < 54 || data[0] != 'B' || data[1] != 'M') {
        return 0;
    }
    offset = LE32(10);
    width = LE32(18);
    height = LE32(22);
    bits = (long)data[28] | (long)data[29] << 8;
#undef LE32
    if (width != W || (height != H && height != -H) || bits != (channels == 1 ? 8 : 24)) {
        return 0;
    }
    row = (W * bits / 8 + 3) & ~3L;
    /* The pixels must lie within the bytes that were read, or a file cut short would be filled up
       with what an earlier call left in data. */
    if ((size_t)(offset + row * H) > got) {
        return 0;
    }
    for (y = 0; y < H; ++y) {
        const unsigned char* line = data + offset + row * (height > 0 ? H - 1 - y : y);
        for (x = 0; x < W; ++x) {
            unsigned char* px = p + y * stride + x * channels;
            if (channels == 1) {
                /* The palette's blue of the index: a grey palette's level. */
                px[0] = data[54 + 4 * line[x]];
            } else {
                /* The file stores blue, green, red; p takes red first. */
                px[0] = line[3 * x + 2];
                px[1] = line[3 * x + 1];
                px[2] = line[3 * x];
            }
        }
    }
    return 1;
}

/* The same through files: embed with the payload, restore into a file, and
 * the restored file holds what restoring its pixels gives. */
static void test_restore_file(int channels) {
    char what[64], input[300], signed_path[300], altered_path[300], same[300], restored_path[300];
    size_t stride;
    unsigned char* in = make_pixels(channels, &stride);
    const size_t size = stride * H;
    unsigned char* signed_pixels = malloc(size);
    unsigned char* altered = malloc(size);
    unsigned char* read_back = malloc(size);
    unsigned char* restored = malloc(size);
    lumisign_options o = options_for(KEY_FILE);
    lumisign_report* r = NULL;
    lumisign_error e;
    int rc;

    snprintf(what, sizeof what, "restore file, %d channels", channels);
    snprintf(input, sizeof input, "%s/recover-in%d.bmp", dir, channels);
    snprintf(signed_path, sizeof signed_path, "%s/recover-signed%d.bmp", dir, channels);
    snprintf(altered_path, sizeof altered_path, "%s/recover-altered%d.bmp", dir, channels);
    snprintf(same, sizeof same, "%s/recover-same%d.bmp", dir, channels);
    snprintf(restored_path, sizeof restored_path, "%s/recover-restored%d.bmp", dir, channels);
    write_bmp(input, in, stride, channels);
    /* read_bmp writes no padding, but the comparisons below cover whole buffers. Starting from
       zeros gives the padding a known value on both sides, and altered gets the same zeros with
       its copy of signed_pixels. */
    memset(signed_pixels, 0, size);
    memset(read_back, 0, size);
    memset(restored, 0, size);

    rc = lumisign_embed_file_recoverable(input, signed_path, kMessage, MESSAGE_SIZE, &o, &e);
    CHECK(rc == LUMISIGN_OK, "%s: embed %d %s", what, rc, e.text);
    CHECK(read_bmp(signed_path, signed_pixels, stride, channels), "%s: read the signed file", what);
    rc = lumisign_restore_file(signed_path, same, &o, &r, &e);
    CHECK(rc == LUMISIGN_OK && r != NULL && r->verdict == LUMISIGN_AUTHENTIC &&
              r->restored_count == 0 && r->restored_blocks != NULL,
          "%s: untouched %d %s", what, rc, e.text);
    lumisign_report_free(r);
    CHECK(
        read_bmp(same, read_back, stride, channels) && memcmp(read_back, signed_pixels, size) == 0,
        "%s: an untouched file restored as it was", what);

    memcpy(altered, signed_pixels, size);
    paint_patch(altered, stride, channels);
    write_bmp(altered_path, altered, stride, channels);
    rc = lumisign_restore_file(altered_path, restored_path, &o, &r, &e);
    CHECK(rc == LUMISIGN_OK, "%s: %d %s", what, rc, e.text);
    CHECK(read_bmp(restored_path, read_back, stride, channels), "%s: read the restored file", what);
    check_restored(r, read_back, signed_pixels, altered, stride, channels, what);
    lumisign_report_free(r);
    /* Restores the same altered pixels in memory, so a difference from the file's result could
       come only from the reading and writing around the restore. */
    rc = lumisign_restore_pixels(altered, W, H, stride, channels, &o, restored, stride, &r, &e);
    CHECK(rc == LUMISIGN_OK && memcmp(read_back, restored, size) == 0,
          "%s: the file holds what restoring its pixels gives (%d %s)", what, rc, e.text);
    lumisign_report_free(r);

    free(in);
    free(signed_pixels);
    free(altered);
    free(read_back);
    free(restored);
}

/* What cannot be restored, and the calls that lack what a restore needs. */
static void test_restore_errors(void) {
    /* The first three values index paths and images. OTHER_KEY stands in the same list but is used
       in the key column; its value 3 keeps it apart from NO_KEY, RAW_KEY and KEY_FILE, which are 0
       to 2. */
    enum { SIGNED_PLAIN, SIGNED_RECOVERABLE, UNSIGNED, OTHER_KEY };
    static const struct {
        const char* name;
        int image;          /* what the image is */
        int key;            /* the options the restore gets */
        const char* output; /* the file restore's, under dir; NULL for the pixels' */
        int code;
        /* A part of the error text that must appear, so that cases sharing a code are still told
           apart by what the user reads. */
        const char* says;
    } kCases[] = {
        {"signed without the payload", SIGNED_PLAIN, RAW_KEY, NULL, LUMISIGN_ERR_NOT_RECOVERABLE,
         "no recovery payload"},
        {"never signed", UNSIGNED, RAW_KEY, NULL, LUMISIGN_ERR_NOT_RECOVERABLE, "recovery"},
        {"another key", SIGNED_PLAIN, OTHER_KEY, NULL, LUMISIGN_ERR_NOT_RECOVERABLE, "recovery"},
        {"no key", SIGNED_PLAIN, NO_KEY, NULL, LUMISIGN_ERR_ARGUMENT, "key"},
        {"file signed without the payload", SIGNED_PLAIN, KEY_FILE, "never.bmp",
         LUMISIGN_ERR_NOT_RECOVERABLE, "no recovery payload"},
        {"file never signed", UNSIGNED, RAW_KEY, "never.png", LUMISIGN_ERR_NOT_RECOVERABLE,
         "recovery"},
        {"file, no key", SIGNED_PLAIN, NO_KEY, "never.tif", LUMISIGN_ERR_ARGUMENT, "key"},
        {"file, lossy output", SIGNED_PLAIN, RAW_KEY, "never.jpg", LUMISIGN_ERR_ARGUMENT, "lossy"},
        {"file, output in a missing folder", SIGNED_RECOVERABLE, RAW_KEY, "missing/never.bmp",
         LUMISIGN_ERR_WRITE, "written"},
    };
    size_t stride, i;
    unsigned char* in = make_pixels(3, &stride);
    const size_t size = stride * H;
    unsigned char* plain = malloc(size);
    unsigned char* recoverable = malloc(size);
    unsigned char* out = malloc(size);
    unsigned char* fill = malloc(size);
    unsigned char other[LUMISIGN_KEY_BYTES];
    char unsigned_path[300], plain_path[300], recoverable_path[300], output[300];
    const char* paths[3];
    const unsigned char* images[3];
    lumisign_options keyed = options_for(RAW_KEY);
    lumisign_options none = options_for(NO_KEY);
    lumisign_report sentinel;
    lumisign_report* r = &sentinel;
    lumisign_error e;
    int rc;

    memcpy(other, raw_key, sizeof other);
    other[5] ^= 0x40;
    snprintf(unsigned_path, sizeof unsigned_path, "%s/recover-unsigned.bmp", dir);
    snprintf(plain_path, sizeof plain_path, "%s/recover-plain.bmp", dir);
    write_bmp(unsigned_path, in, stride, 3);
    rc = lumisign_embed_pixels(in, W, H, stride, 3, kMessage, MESSAGE_SIZE, &keyed, plain, stride,
                               &e);
    CHECK(rc == LUMISIGN_OK, "restore errors: embed %d %s", rc, e.text);
    write_bmp(plain_path, plain, stride, 3);
    snprintf(recoverable_path, sizeof recoverable_path, "%s/recover-payload.bmp", dir);
    rc = lumisign_embed_pixels_recoverable(in, W, H, stride, 3, kMessage, MESSAGE_SIZE, &keyed,
                                           recoverable, stride, &e);
    CHECK(rc == LUMISIGN_OK, "restore errors: embed recoverable %d %s", rc, e.text);
    write_bmp(recoverable_path, recoverable, stride, 3);
    /* A pattern for the output buffer, padding included, that shows whether a failed restore wrote
       into it. */
    memset(fill, 0x5A, size);
    paths[SIGNED_PLAIN] = plain_path;
    paths[SIGNED_RECOVERABLE] = recoverable_path;
    paths[UNSIGNED] = unsigned_path;
    images[SIGNED_PLAIN] = plain;
    images[SIGNED_RECOVERABLE] = recoverable;
    images[UNSIGNED] = in;

    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        /* OTHER_KEY is no kind that options_for knows, so the options start as those of the raw
           key and then get the changed one. */
        lumisign_options o = options_for(kCases[i].key == OTHER_KEY ? RAW_KEY : kCases[i].key);
        if (kCases[i].key == OTHER_KEY) {
            o.key = other;
        }
        memcpy(out, fill, size);
        /* Set again for each case, because the one before left r null and a call that forgot to
           clear it would go unnoticed. */
        r = &sentinel;
        if (kCases[i].output == NULL) {
            rc = lumisign_restore_pixels(images[kCases[i].image], W, H, stride, 3, &o, out, stride,
                                         &r, &e);
            CHECK(memcmp(out, fill, size) == 0, "%s: the output left as it was", kCases[i].name);
        } else {
            snprintf(output, sizeof output, "%s/%s", dir, kCases[i].output);
            rc = lumisign_restore_file(paths[kCases[i].image], output, &o, &r, &e);
            /* This also covers the case with the missing folder: a single restore reports that it
               cannot write and makes no folder, unlike the batch embedding. */
            CHECK(access(output, F_OK) != 0, "%s: nothing written", kCases[i].name);
        }
        CHECK(rc == kCases[i].code && e.code == rc && r == NULL &&
                  strstr(e.text, kCases[i].says) != NULL,
              "%s: %d, %s", kCases[i].name, rc, e.text);
    }

    /* Signing with the payload needs a key too. */
    rc = lumisign_embed_pixels_recoverable(in, W, H, stride, 3, kMessage, MESSAGE_SIZE, NULL, out,
                                           stride, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT && strstr(e.text, "key") != NULL,
          "recoverable pixels without options: %d %s", rc, e.text);
    /* Here the options are given but hold no key, which must be refused just as null options are
       above. */
    rc = lumisign_embed_pixels_recoverable(in, W, H, stride, 3, kMessage, MESSAGE_SIZE, &none, out,
                                           stride, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT && strstr(e.text, "key") != NULL,
          "recoverable pixels without a key: %d %s", rc, e.text);
    snprintf(output, sizeof output, "%s/recover-nokey.bmp", dir);
    rc = lumisign_embed_file_recoverable(unsigned_path, output, kMessage, MESSAGE_SIZE, &none, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT && strstr(e.text, "key") != NULL && access(output, F_OK) != 0,
          "recoverable file without a key: %d %s", rc, e.text);
    rc = lumisign_restore_pixels(plain, W, H, stride, 3, &keyed, out, stride, NULL, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT, "restore without a report: %d", rc);
    /* The report is cleared even though the failure lies in another argument, so the caller finds
       null and not an old pointer. */
    rc = lumisign_restore_pixels(plain, W, H, stride, 3, &keyed, NULL, stride, &r, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT && r == NULL, "restore without an output: %d", rc);
    rc = lumisign_restore_file(plain_path, NULL, &keyed, &r, &e);
    CHECK(rc == LUMISIGN_ERR_ARGUMENT && r == NULL, "restore file without an output: %d", rc);
    CHECK(strcmp(lumisign_strerror(LUMISIGN_ERR_NOT_RECOVERABLE),
                 lumisign_strerror(LUMISIGN_ERR_INTERNAL)) != 0,
          "not recoverable has its sentence");

    free(in);
    free(plain);
    free(recoverable);
    free(out);
    free(fill);
}

/* Every photo of the corpus, signed with the key and checked without it,
 * needs the key: its flat areas pass the default code by chance, and no block
 * is called altered. */
static void test_photos_without_key(void) {
    char photos[300], photo[600], output[300];
    const lumisign_options o = options_for(KEY_FILE);
    DIR* folder;
    struct dirent* entry;
    int checked = 0;

    snprintf(photos, sizeof photos, "%s/photos", LUMISIGN_CORPUS_DIR);
    folder = opendir(photos);
    CHECK(folder != NULL, "the photos at %s", photos);
    if (folder == NULL) {
        return;
    }
    snprintf(output, sizeof output, "%s/keyed-photo.png", dir);
    while ((entry = readdir(folder)) != NULL) {
        const size_t length = strlen(entry->d_name);
        lumisign_report* r = NULL;
        lumisign_error e;
        int rc;
        if (length < 4 || strcmp(entry->d_name + length - 4, ".png") != 0) {
            continue;
        }
        snprintf(photo, sizeof photo, "%s/%s", photos, entry->d_name);
        rc = lumisign_embed_file(photo, output, (const unsigned char*)"hi", 2, &o, &e);
        CHECK(rc == LUMISIGN_OK, "%s: embed %d %s", entry->d_name, rc, e.text);
        rc = lumisign_detect_file(output, NULL, &r, &e);
        CHECK(rc == LUMISIGN_OK && r != NULL && r->verdict == LUMISIGN_NEEDS_KEY &&
                  r->altered_count == 0 && !any_cell_set(r) &&
                  strstr(r->json, "\"altered_blocks\": null") != NULL,
              "%s: checked without the key: %s", entry->d_name, r != NULL ? r->json : e.text);
        lumisign_report_free(r);
        ++checked;
    }
    closedir(folder);
    CHECK(checked > 0, "no photo in %s", photos);
}

/* An output that is a folder cannot be written, whatever its name says:
 * refused before the image is read, and nothing goes into it. */
static void test_output_folders(void) {
    static const char* const kFolders[] = {"folder-out", "folder-out.bmp"};
    char input[300], signed_path[300], folder[300];
    size_t stride, i;
    unsigned char* in = make_pixels(3, &stride);
    const lumisign_options plain = options_for(NO_KEY);
    const lumisign_options keyed = options_for(KEY_FILE);
    lumisign_report* r = NULL;
    lumisign_error e;
    int rc;

    snprintf(input, sizeof input, "%s/folder-in.bmp", dir);
    snprintf(signed_path, sizeof signed_path, "%s/folder-signed.bmp", dir);
    write_bmp(input, in, stride, 3);
    rc = lumisign_embed_file_recoverable(input, signed_path, kMessage, MESSAGE_SIZE, &keyed, &e);
    CHECK(rc == LUMISIGN_OK, "folders: sign %d %s", rc, e.text);
    for (i = 0; i < sizeof kFolders / sizeof kFolders[0]; ++i) {
        snprintf(folder, sizeof folder, "%s/%s", dir, kFolders[i]);
        CHECK(mkdir(folder, 0755) == 0, "mkdir %s", folder);
        rc = lumisign_embed_file(input, folder, kMessage, MESSAGE_SIZE, &plain, &e);
        CHECK(rc == LUMISIGN_ERR_WRITE && strstr(e.text, "it is a folder") != NULL,
              "embed into the folder %s: %d %s", kFolders[i], rc, e.text);
        rc = lumisign_restore_file(signed_path, folder, &keyed, &r, &e);
        CHECK(rc == LUMISIGN_ERR_WRITE && r == NULL && strstr(e.text, "it is a folder") != NULL,
              "restore into the folder %s: %d %s", kFolders[i], rc, e.text);
        CHECK(rmdir(folder) == 0, "the folder %s stays empty", kFolders[i]);
    }
    free(in);
}

int main(void) {
    static const int kChannels[] = {1, 3, 4};
    int c, k;
    char command[300];

    snprintf(dir, sizeof dir, "%s", "/tmp/lumisign-capi-XXXXXX");
    if (mkdtemp(dir) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    make_key_file();
    for (k = 0; k < KEY_KINDS; ++k) {
        for (c = 0; c < 3; ++c) {
            test_pixels(kChannels[c], k);
        }
        /* BMP files hold grey or colour; alpha is for buffers. */
        test_file(1, k);
        test_file(3, k);
        test_overlapping_output(k);
    }
    {
        static const struct {
            int channels, kind, order, place;
        } kRestores[] = {
            {1, RAW_KEY, LUMISIGN_ORDER_RGB, SEPARATE},
            {3, KEY_FILE, LUMISIGN_ORDER_RGB, SEPARATE},
            {3, RAW_KEY, LUMISIGN_ORDER_BGR, IN_PLACE},
            {4, RAW_KEY, LUMISIGN_ORDER_RGB, IN_PLACE},
            {4, KEY_FILE, LUMISIGN_ORDER_BGR, SEPARATE},
            {3, RAW_KEY, LUMISIGN_ORDER_RGB, OVERLAPPING},
            {1, KEY_FILE, LUMISIGN_ORDER_RGB, OVERLAPPING},
            {4, RAW_KEY, LUMISIGN_ORDER_BGR, OVERLAPPING},
        };
        size_t i;
        for (i = 0; i < sizeof kRestores / sizeof kRestores[0]; ++i) {
            test_restore_pixels(kRestores[i].channels, kRestores[i].kind, kRestores[i].order,
                                kRestores[i].place);
        }
    }
    test_restore_file(1);
    test_restore_file(3);
    test_restore_errors();
    test_formats(1);
    test_formats(3);
    test_text_to_message();
    test_wrong_key();
    test_errors();
    test_json_and_names();
    test_threads();
    test_photos_without_key();
    test_output_folders();

    snprintf(command, sizeof command, "rm -rf '%s'", dir);
    if (system(command) != 0) {
        fprintf(stderr, "could not remove %s\n", dir);
    }
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
    }
    return failures == 0 ? 0 : 1;
}
