/* A program built against an installed liblumisign: it embeds a message into
 * a small grey image in memory and reads it back. Both public headers must be
 * reachable through the flags the installed package hands out. */
#include <stdio.h>
#include <string.h>

#include <lumisign.h>
#include <lumisign_api.h>

enum { W = 64, H = 48 };

static const unsigned char kMessage[] = "installed \x01\x00\xff bytes";
#define MESSAGE_SIZE (sizeof kMessage - 1)

int main(void) {
    static unsigned char pixels[W * H];
    static unsigned char marked[W * H];
    lumisign_options options;
    lumisign_error error;
    lumisign_report* report = NULL;
    int x, y, rc, ok;

    /* Texture so that every block differs. */
    for (y = 0; y < H; ++y) {
        for (x = 0; x < W; ++x) {
            pixels[y * W + x] = (unsigned char)(x * 3 + y * 5 + (x * y) % 17);
        }
    }
    memset(&options, 0, sizeof options);

    rc = lumisign_embed_pixels(pixels, W, H, W, 1, kMessage, MESSAGE_SIZE, &options, marked, W,
                               &error);
    if (rc != LUMISIGN_OK) {
        fprintf(stderr, "embed: %d %s (%s)\n", rc, error.text, lumisign_strerror(rc));
        return 1;
    }
    if (memcmp(pixels, marked, sizeof pixels) == 0) {
        fprintf(stderr, "embed changed no pixel\n");
        return 1;
    }
    rc = lumisign_detect_pixels(marked, W, H, W, 1, &options, &report, &error);
    if (rc != LUMISIGN_OK || report == NULL) {
        fprintf(stderr, "detect: %d %s (%s)\n", rc, error.text, lumisign_strerror(rc));
        return 1;
    }
    ok = report->verdict == LUMISIGN_AUTHENTIC && report->message_found == 1 &&
         report->message_size == MESSAGE_SIZE &&
         memcmp(report->message, kMessage, MESSAGE_SIZE) == 0 && report->altered_count == 0;
    if (!ok) {
        fprintf(stderr, "detect: verdict %s, message found %d, %lu bytes, %lu altered\n",
                report->verdict_name, report->message_found, (unsigned long)report->message_size,
                (unsigned long)report->altered_count);
    }
    lumisign_report_free(report);
    if (!ok) {
        return 1;
    }
    puts("consumer: message read back");
    return 0;
}
