/* SPDX-License-Identifier: MIT */
/*
 * Lumisign: fragile watermarking of bitmap images.
 *
 * The exported interface of liblumisign.so: the byte matrix, the image layer,
 * a few bit-string helpers, the message-file functions and four ECC parameter
 * records. The header is plain C; the ECC records are visible to C++ only.
 *
 * Ownership. Functions that create an object take the address of the caller's
 * pointer (BMAT**, IplImage**) and store the new object there; the caller owns
 * it and releases it with DeleteBMAT or Imrelease. A new object overwrites the
 * caller's earlier pointer without releasing it. RandSequence returns a text
 * that the caller releases with free().
 *
 * Null. No pointer argument may be null unless stated; DeleteBMAT and
 * Imrelease accept a null record and report it.
 *
 * Results. Every function returns 0 for success unless stated:
 *   CreateBMAT, Zeros   0 always; success is *out != NULL && (*out)->data != NULL
 *   DeleteBMAT          0 freed, -1 invalid record (null, no data, 0 rows or columns)
 *   Imrelease           0 released, 1 the pointer was already null
 *   Imread1, Imread2    the new object, or NULL when the file does not load
 *   Imwrite1, Imwrite2  0 always; the image library reports failures on stderr
 *   readwmfile          0 read, -9 cannot open, -5 more than 1000 bytes
 *   writewmfile         0 written, -8 cannot create
 *
 * Diagnostics are printed on standard output, each starting with a line break.
 * No C++ exception leaves any function of this interface.
 */
#ifndef LUMISIGN_H
#define LUMISIGN_H

#if defined(_WIN32)
#if defined(LUMISIGN_BUILDING_CORE)
#define LUMISIGN_API __declspec(dllexport)
#else
#define LUMISIGN_API __declspec(dllimport)
#endif
#else
#define LUMISIGN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* OpenCV's classic image header (opencv2/core/types_c.h). */
typedef struct _IplImage IplImage;

/* One 8-bit plane: rows x cols bytes in one contiguous block, row pointers in data. */
typedef struct BMAT {
    int rows;
    int cols;
    unsigned char** data;
} BMAT;

/* Byte matrix. */
LUMISIGN_API int CreateBMAT(BMAT** out, int rows, int cols);
LUMISIGN_API int Zeros(BMAT** out, int rows, int cols);
/* Copies the source's rows x cols bytes in raster order, never more than the destination holds. */
LUMISIGN_API int CopyBMAT(BMAT** src, BMAT** dst);
LUMISIGN_API int DeleteBMAT(BMAT* mat);

/* Image conversions; images have 8-bit samples, 1 or 3 channels (BGR). */
LUMISIGN_API int IPL2BMAT(IplImage** image, BMAT** out);
LUMISIGN_API int BMAT2IPL(BMAT** mat, IplImage** out);
LUMISIGN_API int GetYChannel(IplImage** image, BMAT** luma, IplImage** ycrcb);
LUMISIGN_API int MergeImage(BMAT** luma, IplImage** ycrcb, IplImage** out);

/* Image files and preview windows. flag: -1 as stored, 0 grey, > 0 colour. */
LUMISIGN_API IplImage* Imread1(const char* path, int flag);
LUMISIGN_API BMAT* Imread2(const char* path);
/* Saves by the path's extension, then releases *image and sets it to NULL. */
LUMISIGN_API int Imwrite1(const char* path, IplImage** image);
LUMISIGN_API int Imwrite2(const char* path, BMAT** mat);
/* Shows the image in a window with this title and waits for a key or for the window to close. */
LUMISIGN_API int Imshow1(IplImage** image, const char* title);
LUMISIGN_API int Imshow2(BMAT** mat, const char* title);
LUMISIGN_API int Imrelease(IplImage** image);
LUMISIGN_API int ImageInfo(IplImage** image);

/* Bit-string helpers. */
LUMISIGN_API int multi(int base, int exponent);
LUMISIGN_API int findend(const char* text);
LUMISIGN_API int Round(double value);
/* count characters '0'/'1' and a NUL; released by the caller with free(). */
LUMISIGN_API char* RandSequence(int seed, int count);

/* Message files of at most 1000 bytes. readwmfile writes 8 characters per byte
 * and no terminator: bits must hold 8001 characters, zero-filled by the caller,
 * and at most 8000 are written. */
LUMISIGN_API int readwmfile(const char* path, char* bits);
LUMISIGN_API int writewmfile(const char* path, const char* bits, int length);

#ifdef __cplusplus
} /* extern "C" */

/* Error-correction parameter records: plain data, no coder uses them. */
class LUMISIGN_API BCHFilter {
  public:
    int GetCodewordLengthDec() const;
    int GetMsgLengthDec() const;
    int GetPolyOrder() const;
    int GetErrorCorrectDec() const;
    int GetErrorCode() const;
    BCHFilter& operator=(const BCHFilter& other);

    int codewordLengthDec;
    int msgLengthDec;
    int polyOrder;
    int errorCorrectDec;
    int errorCode;
    int reserved;
};

class LUMISIGN_API RSFilter {
  public:
    int GetCodewordLengthDec() const;
    int GetMsgLengthDec() const;
    int GetPolyOrder();
    int GetErrorCorrectDec() const;
    int GetErrorCode() const;
    int GetMsgLength() const;
    int GetCodewordLength() const;
    int GetErrorCorrect() const;
    RSFilter& operator=(const RSFilter& other);

    int codewordLengthDec;
    int msgLengthDec;
    int polyOrder;
    int errorCorrectDec;
    int errorCode;
    int reserved[7];
};

struct LUMISIGN_API _WMECCCore {
    _WMECCCore& operator=(const _WMECCCore& other);

    unsigned char fields[112];
};

struct LUMISIGN_API _WMECCRec {
    _WMECCRec& operator=(const _WMECCRec& other);

    int first;
    int second;
};
#endif /* __cplusplus */

#endif /* LUMISIGN_H */
