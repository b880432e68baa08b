/* Signed files through lumisign_api.h, compiled as C: signing with an
 * unsealed and a sealed secret key, the passphrase's failures, checking
 * with the signer's public key, another one and none, an altered file, and
 * the arguments and files refused. Key pairs come from lumisign-cli keygen. */
#define _XOPEN_SOURCE 700

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumisign_api.h"

static int failures = 0;

#define CHECK(ok, ...)                                     \
    do {                                                   \
        if (!(ok)) {                                       \
            fprintf(stderr, "FAILED line %d: ", __LINE__); \
            fprintf(stderr, __VA_ARGS__);                  \
            fputc('\n', stderr);                           \
            ++failures;                                    \
        }                                                  \
    } while (0)

enum { W = 256, H = 64 };

/* Bytes that are no GB18030 text, a zero among them: taken as they are. */
static const unsigned char kMessage[] = {'s', 'i', 'g', 'n', 'e', 'd', 0x00, 0xFF, 0x80, '!'};
static const char kMessageHex[] = "7369676e656400ff8021";

static char dir[256];

static void path_in(char* out, size_t size, const char* name) {
    snprintf(out, size, "%s/%s", dir, name);
}

static int exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

static void put16(FILE* f, unsigned v) {
    fputc((int)(v & 0xFF), f);
    fputc((int)((v >> 8) & 0xFF), f);
}

static void put32(FILE* f, unsigned long v) {
    put16(f, (unsigned)(v & 0xFFFF));
    put16(f, (unsigned)((v >> 16) & 0xFFFF));
}

/* A textured 24-bit BMP (rows of W * 3 bytes need no padding). */
static void write_bmp(const char* path) {
    FILE* f = fopen(path, "wb");
    int x, y, c;
    fputc('B', f);
    fputc('M', f);
    put32(f, 54 + W * 3 * H);
    put32(f, 0);
    put32(f, 54);
    put32(f, 40);
    put32(f, W);
    put32(f, H);
    put16(f, 1);
    put16(f, 24);
    put32(f, 0);
    put32(f, W * 3 * H);
    put32(f, 2835);
    put32(f, 2835);
    put32(f, 0);
    put32(f, 0);
    for (y = 0; y < H; ++y) {
        for (x = 0; x < W; ++x) {
            for (c = 0; c < 3; ++c) {
                fputc((x * 3 + y * 5 + c * 60 + (x * y) % 17) & 0xFF, f);
            }
        }
    }
    fclose(f);
}

/* Paints a 16 x 16 patch of a 24-bit BMP written with W x H pixels. */
static void paint_patch(const char* path) {
    FILE* f = fopen(path, "r+b");
    long offset;
    int y;
    unsigned char white[16 * 3];
    memset(white, 0xFF, sizeof white);
    CHECK(f != NULL, "cannot open %s", path);
    if (f == NULL) {
        return;
    }
    fseek(f, 10, SEEK_SET);
    offset = fgetc(f);
    offset |= (long)fgetc(f) << 8;
    for (y = 20; y < 36; ++y) {
        fseek(f, offset + (long)y * W * 3 + 40 * 3, SEEK_SET);
        fwrite(white, 1, sizeof white, f);
    }
    fclose(f);
}

static void keygen(const char* name, const char* passphrase_file) {
    char key[512], command[2048];
    path_in(key, sizeof key, name);
    if (passphrase_file != NULL) {
        snprintf(command, sizeof command,
                 "'%s' keygen --signing '%s' --name 'Test Signer' --passphrase-file '%s' "
                 ">/dev/null 2>&1",
                 LUMISIGN_CLI, key, passphrase_file);
    } else {
        snprintf(command, sizeof command,
                 "'%s' keygen --signing '%s' --name 'Test Signer' --no-passphrase "
                 ">/dev/null 2>&1",
                 LUMISIGN_CLI, key);
    }
    CHECK(system(command) == 0, "keygen of %s failed", name);
}

/* The verdict lumisign_verify_file gives the image with the public keys;
 * json kept in *out (or freed when out is NULL). */
static int verify(const char* image, const char* const* keys, size_t count, char** out) {
    char* json = NULL;
    lumisign_error error;
    const int code = lumisign_verify_file(image, keys, count, &json, &error);
    CHECK(code == LUMISIGN_OK, "verify %s: %d %s", image, code, error.text);
    CHECK(error.code == code, "the error record holds %d, not %d", error.code, code);
    CHECK(code != LUMISIGN_OK || json != NULL, "verify %s gave no JSON", image);
    if (out != NULL) {
        *out = json;
    } else {
        lumisign_free(json);
    }
    return code;
}

static int has(const char* json, const char* member) {
    return json != NULL && strstr(json, member) != NULL;
}

static void test_round_trip(void) {
    char input[512], output[512], altered[512], secret[512], own[512], other[512];
    const char* keys[2];
    char* json = NULL;
    lumisign_error error;
    int code;
    FILE* from;
    FILE* to;
    int c;
    path_in(input, sizeof input, "plain.bmp");
    path_in(output, sizeof output, "signed.bmp");
    path_in(altered, sizeof altered, "altered.bmp");
    path_in(secret, sizeof secret, "open.key");
    path_in(own, sizeof own, "open.pub");
    path_in(other, sizeof other, "other.pub");
    write_bmp(input);

    code = lumisign_sign_file(input, output, kMessage, sizeof kMessage, secret, NULL, &error);
    CHECK(code == LUMISIGN_OK && error.code == LUMISIGN_OK && error.text[0] == '\0', "sign: %d %s",
          code, error.text);

    keys[0] = own;
    verify(output, keys, 1, &json);
    CHECK(has(json, "\"verdict\": \"authentic\""), "authentic: %s", json ? json : "(null)");
    CHECK(has(json, "\"scheme\": \"signed\""), "scheme: %s", json ? json : "(null)");
    CHECK(has(json, kMessageHex), "message bytes: %s", json ? json : "(null)");
    CHECK(has(json, "\"signer_name\": \"Test Signer\""), "signer: %s", json ? json : "(null)");
    CHECK(has(json, "\"message_authentic\": true"), "message: %s", json ? json : "(null)");
    lumisign_free(json);

    /* The signer's key among others still verifies it. */
    keys[0] = other;
    keys[1] = own;
    verify(output, keys, 2, &json);
    CHECK(has(json, "\"verdict\": \"authentic\""), "among others: %s", json ? json : "(null)");
    lumisign_free(json);

    verify(output, keys, 1, &json);
    CHECK(has(json, "\"verdict\": \"signed_by_other_key\""), "other key: %s",
          json ? json : "(null)");
    CHECK(has(json, "\"message_authentic\": false"), "other key's message: %s",
          json ? json : "(null)");
    lumisign_free(json);

    verify(output, NULL, 0, &json);
    CHECK(has(json, "\"verdict\": \"needs_public_key\""), "no key: %s", json ? json : "(null)");
    lumisign_free(json);

    from = fopen(output, "rb");
    to = fopen(altered, "wb");
    while (from != NULL && to != NULL && (c = fgetc(from)) != EOF) {
        fputc(c, to);
    }
    if (from != NULL) {
        fclose(from);
    }
    if (to != NULL) {
        fclose(to);
    }
    paint_patch(altered);
    keys[0] = own;
    verify(altered, keys, 1, &json);
    CHECK(has(json, "\"verdict\": \"altered\""), "altered: %s", json ? json : "(null)");
    CHECK(!has(json, "\"altered_blocks\": []"), "altered blocks listed: %s",
          json ? json : "(null)");
    lumisign_free(json);

    /* The plain image carries no signature. */
    verify(input, keys, 1, &json);
    CHECK(!has(json, "\"verdict\": \"authentic\""), "unsigned: %s", json ? json : "(null)");
    lumisign_free(json);
}

static void test_sealed_key(void) {
    char input[512], output[512], secret[512], own[512], phrase_file[512];
    const char* keys[1];
    char* json = NULL;
    lumisign_error error;
    int code;
    path_in(input, sizeof input, "plain.bmp");
    path_in(secret, sizeof secret, "sealed.key");
    path_in(own, sizeof own, "sealed.pub");
    path_in(phrase_file, sizeof phrase_file, "phrase.txt");
    keys[0] = own;

    path_in(output, sizeof output, "wrong.bmp");
    code =
        lumisign_sign_file(input, output, kMessage, sizeof kMessage, secret, "not the one", &error);
    CHECK(code == LUMISIGN_ERR_KEY && error.code == code, "wrong passphrase: %d", code);
    CHECK(strstr(error.text, "wrong passphrase") != NULL && strstr(error.text, "sealed.key"),
          "wrong passphrase's text: %s", error.text);
    CHECK(strstr(error.text, "not the one") == NULL, "the passphrase is never told: %s",
          error.text);
    CHECK(!exists(output), "nothing is written with a wrong passphrase");

    path_in(output, sizeof output, "none.bmp");
    code = lumisign_sign_file(input, output, kMessage, sizeof kMessage, secret, NULL, &error);
    CHECK(code == LUMISIGN_ERR_KEY && strstr(error.text, "protected by a passphrase") != NULL,
          "no passphrase: %d %s", code, error.text);
    CHECK(!exists(output), "nothing is written without the passphrase");

    path_in(output, sizeof output, "sealed.bmp");
    code = lumisign_sign_file(input, output, kMessage, sizeof kMessage, secret,
                              "correct horse battery", &error);
    CHECK(code == LUMISIGN_OK, "right passphrase: %d %s", code, error.text);
    verify(output, keys, 1, &json);
    CHECK(has(json, "\"verdict\": \"authentic\""), "sealed key's image: %s",
          json ? json : "(null)");
    lumisign_free(json);
}

static void test_errors(void) {
    char input[512], output[512], secret[512], own[512], missing[512], garbled[512];
    const char* keys[1];
    const char* null_key[1] = {NULL};
    char* json = (char*)"untouched";
    lumisign_error error;
    int code;
    FILE* f;
    path_in(input, sizeof input, "plain.bmp");
    path_in(secret, sizeof secret, "open.key");
    path_in(own, sizeof own, "open.pub");
    path_in(missing, sizeof missing, "missing.bmp");
    path_in(garbled, sizeof garbled, "garbled.pub");
    f = fopen(garbled, "w");
    fputs("not a key\n", f);
    fclose(f);

    path_in(output, sizeof output, "e.bmp");
    code = lumisign_sign_file(input, output, kMessage, 0, secret, NULL, &error);
    CHECK(code == LUMISIGN_ERR_ARGUMENT, "empty message: %d", code);
    code = lumisign_sign_file(input, output, kMessage, sizeof kMessage, NULL, NULL, &error);
    CHECK(code == LUMISIGN_ERR_ARGUMENT, "no key file: %d", code);
    code = lumisign_sign_file(input, output, kMessage, sizeof kMessage, own, NULL, &error);
    CHECK(code == LUMISIGN_ERR_KEY, "a public key to sign with: %d %s", code, error.text);
    code = lumisign_sign_file(missing, output, kMessage, sizeof kMessage, secret, NULL, &error);
    CHECK(code == LUMISIGN_ERR_OPEN && strstr(error.text, "missing.bmp") != NULL,
          "missing input: %d %s", code, error.text);
    CHECK(!exists(output), "nothing is written for a failure");
    path_in(output, sizeof output, "e.jpg");
    code = lumisign_sign_file(input, output, kMessage, sizeof kMessage, secret, NULL, NULL);
    CHECK(code != LUMISIGN_OK, "a lossy output is refused");
    CHECK(!exists(output), "no lossy output is written");

    keys[0] = own;
    code = lumisign_verify_file(input, keys, 1, NULL, &error);
    CHECK(code == LUMISIGN_ERR_ARGUMENT, "no place for the JSON: %d", code);
    code = lumisign_verify_file(NULL, keys, 1, &json, &error);
    CHECK(code == LUMISIGN_ERR_ARGUMENT && json == NULL, "no path: %d", code);
    code = lumisign_verify_file(input, null_key, 1, &json, &error);
    CHECK(code == LUMISIGN_ERR_ARGUMENT && json == NULL, "a NULL key path: %d", code);
    code = lumisign_verify_file(input, NULL, 1, &json, &error);
    CHECK(code == LUMISIGN_ERR_ARGUMENT && json == NULL, "no key paths: %d", code);
    keys[0] = garbled;
    code = lumisign_verify_file(input, keys, 1, &json, &error);
    CHECK(code == LUMISIGN_ERR_KEY && json == NULL && strstr(error.text, "garbled.pub") != NULL,
          "garbled public key: %d %s", code, error.text);
    keys[0] = own;
    code = lumisign_verify_file(missing, keys, 1, &json, &error);
    CHECK(code == LUMISIGN_ERR_OPEN && json == NULL && strstr(error.text, "missing.bmp") != NULL,
          "missing image: %d %s", code, error.text);
}

int main(void) {
    char phrase_file[512];
    FILE* f;
    snprintf(dir, sizeof dir, "/tmp/lumisign-capi-signed-XXXXXX");
    if (mkdtemp(dir) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    path_in(phrase_file, sizeof phrase_file, "phrase.txt");
    f = fopen(phrase_file, "w");
    fputs("correct horse battery\n", f);
    fclose(f);
    keygen("open.key", NULL);
    keygen("other.key", NULL);
    keygen("sealed.key", phrase_file);

    test_round_trip();
    test_sealed_key();
    test_errors();

    {
        char command[512];
        snprintf(command, sizeof command, "rm -rf '%s'", dir);
        if (system(command) != 0) {
            fprintf(stderr, "cannot remove %s\n", dir);
        }
    }
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}
