// Typed big-endian reading and writing on a handle's binary stream, and the
// text token scanners (stream and in-memory twins) the parsers stand on.
#ifndef SDIF_RWLOWLEVEL_H
#define SDIF_RWLOWLEVEL_H
#include "SdifGlobals.h"

// Sizes and results are in elements, not bytes. A result below count has already been reported on
// the handle, whereas a zero size or count returns 0 silently.
size_t Sdiffread(void *buffer, size_t size, size_t count, SdifFileS *file);
size_t Sdiffwrite(const void *buffer, size_t size, size_t count, SdifFileS *file);

size_t SdiffReadChar(SdifChar *values, size_t count, SdifFileS *file);
size_t SdiffReadInt1(SdifInt1 *values, size_t count, SdifFileS *file);
size_t SdiffReadUInt1(SdifUInt1 *values, size_t count, SdifFileS *file);
// The array needs room for count elements and receives them in the machine's byte order. After a
// short read only as many elements as the result says are usable.
size_t SdiffReadInt2(SdifInt2 *values, size_t count, SdifFileS *file);
size_t SdiffReadUInt2(SdifUInt2 *values, size_t count, SdifFileS *file);
size_t SdiffReadInt4(SdifInt4 *values, size_t count, SdifFileS *file);
size_t SdiffReadUInt4(SdifUInt4 *values, size_t count, SdifFileS *file);
size_t SdiffReadFloat4(SdifFloat4 *values, size_t count, SdifFileS *file);
size_t SdiffReadFloat8(SdifFloat8 *values, size_t count, SdifFileS *file);
// The array is untyped, so nothing checks that its elements have the width given in the name.
size_t SdiffreadLittleEndian2(void *values, size_t count, SdifFileS *file);
size_t SdiffreadLittleEndian4(void *values, size_t count, SdifFileS *file);
size_t SdiffreadLittleEndian8(void *values, size_t count, SdifFileS *file);

// The caller's array is never altered, even when the bytes have to be swapped on the way out.
size_t SdiffWriteChar(const SdifChar *values, size_t count, SdifFileS *file);
size_t SdiffWriteInt1(const SdifInt1 *values, size_t count, SdifFileS *file);
size_t SdiffWriteUInt1(const SdifUInt1 *values, size_t count, SdifFileS *file);
size_t SdiffWriteInt2(const SdifInt2 *values, size_t count, SdifFileS *file);
size_t SdiffWriteUInt2(const SdifUInt2 *values, size_t count, SdifFileS *file);
size_t SdiffWriteInt4(const SdifInt4 *values, size_t count, SdifFileS *file);
size_t SdiffWriteUInt4(const SdifUInt4 *values, size_t count, SdifFileS *file);
size_t SdiffWriteFloat4(const SdifFloat4 *values, size_t count, SdifFileS *file);
size_t SdiffWriteFloat8(const SdifFloat8 *values, size_t count, SdifFileS *file);
size_t SdiffwriteLittleEndian2(const void *values, size_t count, SdifFileS *file);
size_t SdiffwriteLittleEndian4(const void *values, size_t count, SdifFileS *file);
size_t SdiffwriteLittleEndian8(const void *values, size_t count, SdifFileS *file);

// Returns 1, or SDIF_EOF_CODE with the signature set to 0. Success adds 4 to count, which may be
// null.
int SdiffReadSignature(SdifSignature *signature, SdifFileS *file, size_t *count);
int SdiffWriteSignature(const SdifSignature *signature, SdifFileS *file);
size_t SdiffWriteString(const char *text, SdifFileS *file);

// ---- text scanning ----
extern const char *formatFloat4, *formatFloat8, *formatInt1, *formatInt2, *formatInt4, *formatUInt1, *formatUInt2,
    *formatUInt4;

// The characters are comma, semicolon, colon and the two braces.
int SdifIsAReservedChar(int ch);
char *SdifStringToNV(char *text);
int SdiffReadSpace(FILE *stream);
int SdiffReadSpacefromSdifString(SdifStringS *text);
// Returns the stop character that was found, SDIF_EOF_CODE at the end, 0 on a NUL, -1 if another
// word followed, or eTagTokenTooLong. The buffer is terminated in each case if size is at least 1.
// The count is added to, not reset, so it must be initialised; it may be null.
int SdiffGetWordUntil(FILE *stream, char *buffer, int size, size_t *count, const char *stopChars);
int SdiffGetStringUntil(FILE *stream, char *buffer, int size, size_t *count, const char *stopChars);
int SdiffGetWordUntilfromSdifString(SdifStringS *text, char *buffer, int size, const char *stopChars);
int SdiffGetStringUntilfromSdifString(SdifStringS *text, char *buffer, int size, const char *stopChars);
int SdiffGetStringWeakUntil(FILE *stream, char *buffer, int size, size_t *count, const char *stopChars);
int SdiffGetStringWeakUntilfromSdifString(SdifStringS *text, char *buffer, int size, const char *stopChars);
// Returns the character that ended the skip, which need not be one of stopChars.
int SdifSkipASCIIUntil(FILE *stream, size_t *count, const char *stopChars);
int SdifSkipASCIIUntilfromSdifString(SdifStringS *text, size_t *count, const char *stopChars);
int SdiffGetString(FILE *stream, char *buffer, int size, size_t *count);
// The result is a character or SDIF_EOF_CODE, not a success flag.
int SdiffGetSignature(FILE *stream, SdifSignature *signature, size_t *count);
int SdiffGetSignaturefromSdifString(SdifStringS *text, SdifSignature *signature);

// Success means a result equal to count; a smaller or negative result means that some values were
// not read.
int SdiffScanFloat4(FILE *stream, SdifFloat4 *values, size_t count);
int SdiffScanFloat8(FILE *stream, SdifFloat8 *values, size_t count);
int SdiffScanInt1(FILE *stream, SdifInt1 *values, size_t count);
int SdiffScanInt2(FILE *stream, SdifInt2 *values, size_t count);
int SdiffScanInt4(FILE *stream, SdifInt4 *values, size_t count);
int SdiffScanUInt1(FILE *stream, SdifUInt1 *values, size_t count);
int SdiffScanUInt2(FILE *stream, SdifUInt2 *values, size_t count);
int SdiffScanUInt4(FILE *stream, SdifUInt4 *values, size_t count);
int SdiffScanChar(FILE *stream, SdifChar *chars, size_t count);
#endif
