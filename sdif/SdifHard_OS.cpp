/*
 * Supplies the host-level helpers the rest of the library builds on: byte reversal, signature
 * packing, data type codes, size arithmetic, and thin wrappers over C strings and stdio. The only
 * state that changes over time is per thread: GetSdifGlobals creates a scratch block on a thread's
 * first call and stores it under a pthread key. That block holds the buffers SdifSignatureToString
 * hands out and the thread's stock of list nodes. When the thread ends, the key's destructor,
 * FreeGlobals, moves the node blocks to a process-wide chain and frees the rest.
 */
#include "SdifHard_OS.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "SdifErrMess.h"
#include "SdifList.h"

int32_t gSdifMachineType = 0;
uint32_t gSdifSignatureVersionMask = 0xFFFFFF00u;

int SdifInitMachineType() {
  gSdifMachineType = 2;
  gSdifSignatureVersionMask = 0xFFFFFF00u;
  return gSdifMachineType;
}

int SdifGetMachineType() { return 2; }

bool SdifMachineIsLittleEndian() {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// The result lies in a ring of eight buffers owned by the calling thread, so it must not be freed,
// and the ninth call overwrites the first text. 0x53444946 gives the bytes 53 44 49 46, which read
// SDIF.
char *SdifSignatureToString(SdifSignature signature) {
  SdifGlobalsS *g = GetSdifGlobals();
  char *text = g->SignatureText[g->NextText];
  g->NextText = (g->NextText + 1) % 8;
  text[0] = char((signature >> 24) & 0xFF);
  text[1] = char((signature >> 16) & 0xFF);
  text[2] = char((signature >> 8) & 0xFF);
  text[3] = char(signature & 0xFF);
  text[4] = 0;
  return text;
}

// Text shorter than four characters is padded with zero bytes, so "AB" gives 0x41420000; null or
// empty text gives 0, and characters after the fourth are ignored.
SdifSignature SdifStringToSignature(const char *text) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && text && text[i]; ++i) bytes[i] = (unsigned char)text[i];
  return _SdifStringToSignature(bytes);
}

// Shifts rather than a memory copy make the value independent of host byte order. Four readable
// bytes are required.
SdifSignature _SdifStringToSignature(const unsigned char *bytes) {
  return (SdifSignature(bytes[0]) << 24) | (SdifSignature(bytes[1]) << 16) | (SdifSignature(bytes[2]) << 8) |
         SdifSignature(bytes[3]);
}

int SdifSignatureCmpNoVersion(SdifSignature a, SdifSignature b) {
  return (a & gSdifSignatureVersionMask) == (b & gSdifSignatureVersionMask) ? 1 : 0;
}

// Reverses each W-byte value by exchanging mirrored bytes, for W = 4 bytes 0 and 3, then 1 and 2.
// It reverses on any host, so the caller decides whether a swap is needed.
template <size_t W>
static void swapInPlace(void *values, size_t count) {
  unsigned char *p = static_cast<unsigned char *>(values);
  for (size_t i = 0; i < count; ++i, p += W)
    for (size_t k = 0; k < W / 2; ++k) {
      unsigned char t = p[k];
      p[k] = p[W - 1 - k];
      p[W - 1 - k] = t;
    }
}

// The two ranges must not overlap: d[0] is written before s[0] is read for the last byte.
template <size_t W>
static void swapCopy(const void *source, void *destination, size_t count) {
  const unsigned char *s = static_cast<const unsigned char *>(source);
  unsigned char *d = static_cast<unsigned char *>(destination);
  for (size_t i = 0; i < count; ++i, s += W, d += W)
    for (size_t k = 0; k < W; ++k) d[k] = s[W - 1 - k];
}

void SdifSwap2(void *v, size_t n) { swapInPlace<2>(v, n); }
void SdifSwap4(void *v, size_t n) { swapInPlace<4>(v, n); }
void SdifSwap8(void *v, size_t n) { swapInPlace<8>(v, n); }
void SdifSwap2Copy(const void *s, void *d, size_t n) { swapCopy<2>(s, d, n); }
void SdifSwap4Copy(const void *s, void *d, size_t n) { swapCopy<4>(s, d, n); }
void SdifSwap8Copy(const void *s, void *d, size_t n) { swapCopy<8>(s, d, n); }

// The low byte of a type code is its width: 0x0008 gives 8 and 0x0301 gives 1. Unknown codes are
// not rejected here.
uint32_t SdifSizeofDataType(uint32_t code) { return code & 0xFF; }

int SdifDataTypeKnown(uint32_t code) {
  switch (code) {
    case eFloat4: case eFloat8: case eInt1: case eInt2: case eInt4:
    case eUInt1: case eUInt2: case eUInt4: case eChar:
      return 1;
    case eInt8: case eUInt8:
      if (SdifStdErr) fprintf(SdifStdErr, "*Sdif* %s\n", "standard datatypes Int8, UInt8 not yet handled");
      return 0;
    default:
      return 0;
  }
}

int SdifDataTypeIsKnownQuiet(uint32_t code) {
  switch (code) {
    case eFloat4: case eFloat8: case eInt1: case eInt2: case eInt4:
    case eUInt1: case eUInt2: case eUInt4: case eChar:
      return 1;
    default:
      return 0;
  }
}

// An overflowing product becomes the largest value, so a later limit check sees something huge
// instead of a small wrapped number.
uint64_t SdifMulSaturate(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Bytes needed to reach the next multiple of 8: 13 gives 3, 16 gives 0.
uint32_t SdifPaddingCalculate(uint64_t n) { return (n % 8) == 0 ? 0 : uint32_t(8 - (n % 8)); }
uint32_t SdifFPaddingCalculate(FILE *, uint64_t n) { return SdifPaddingCalculate(n); }

// The tolerance is absolute, not scaled to the operands.
int SdifFloat8Equ(double a, double b) {
  double d = std::fabs(a - b);
  return d < 1.1920928955078125e-07 ? 1 : 0;  // a NaN difference compares false
}

size_t SdifStrLen(const char *s) { return std::strlen(s); }
int SdifStrCmp(const char *a, const char *b) { return std::strcmp(a, b); }
int SdifStrNCmp(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n); }
char *SdifStrNCpy(char *dst, const char *src, size_t n) { return std::strncpy(dst, src, n); }
int SdifStrEq(const char *a, const char *b) { return std::strcmp(a, b) == 0 ? 1 : 0; }

// The size counts the terminator, so size 5 keeps at most four characters. Size 0 yields an empty
// string without reading the source. The caller owns the result.
char *SdifCreateStrNCpy(const char *source, size_t size) {
  char *text = static_cast<char *>(std::calloc(size ? size : 1, 1));
  if (!text) {
    _SdifError(eTagAllocation, source);
    return nullptr;
  }
  if (size) {
    std::strncpy(text, source, size);
    text[size - 1] = 0;
  }
  return text;
}

void SdifKillStr(char *text) {
  if (!text) {
    _SdifError(eTagFreeNull, "String free");
    return;
  }
  std::free(text);
}

FILE *SdiffBinOpen(const char *name, int kind) {
  switch (kind) {
    case eBinaryWrite: return std::fopen(name, "wb");
    case eBinaryRead: return std::fopen(name, "rb");
    // This mode needs an existing file and keeps its contents.
    case eBinaryReadWrite: return std::fopen(name, "rb+");
    case eBinaryStdIn: return stdin;
    case eBinaryStdOut: return stdout;
    case eBinaryStdErr: return stderr;
    default: return nullptr;
  }
}

int SdiffBinClose(FILE *stream) { return stream ? std::fclose(stream) : 0; }
void SdifSetStdIOBinary() {}
bool SdifIsStdStream(FILE *s) { return s == stdin || s == stdout || s == stderr; }

static pthread_key_t tGlobalsKey;
static pthread_once_t tGlobalsOnce = PTHREAD_ONCE_INIT;

static void createKey() { pthread_key_create(&tGlobalsKey, FreeGlobals); }

void SdifCreateThreadKeys() { pthread_once(&tGlobalsOnce, createKey); }

SdifGlobalsS *GetSdifGlobals() {
  SdifCreateThreadKeys();
  SdifGlobalsS *g = static_cast<SdifGlobalsS *>(pthread_getspecific(tGlobalsKey));
  if (!g) {
    g = static_cast<SdifGlobalsS *>(std::calloc(1, sizeof(SdifGlobalsS)));
    if (!g) {
      // Without scratch nothing can work; a static block keeps callers safe.
      static thread_local SdifGlobalsS fallback;
      // The fallback is not stored under the key, so FreeGlobals never passes this static block to
      // free, and the next call tries the allocation again.
      return &fallback;
    }
    SdifInitListNStock(&g->Stock, 1024);
    pthread_setspecific(tGlobalsKey, g);
  }
  return g;
}

// Node blocks of threads that have ended. Lists filled by such a thread (the
// predefined types when a worker thread initialised the library) still point
// into them, so they are kept, reachable, instead of freed; lock-free push.
static std::atomic<SdifListNodeS *> gOrphanBlocks{nullptr};

void FreeGlobals(void *block) {
  SdifGlobalsS *g = static_cast<SdifGlobalsS *>(block);
  if (!g) return;
  SdifListNodeS *newest = g->Stock.StockList;
  if (newest) {
    // Node 0 of each block links to the previous block, so this walk finds the end of the thread's
    // chain and the whole chain can be pushed at once.
    SdifListNodeS *oldest = newest;
    while (oldest[0].Next) oldest = oldest[0].Next;
    SdifListNodeS *head = gOrphanBlocks.load();
    do {
      // A failed exchange reloads head, so the link has to be set again on each attempt.
      oldest[0].Next = head;
    } while (!gOrphanBlocks.compare_exchange_weak(head, newest));
  }
  std::free(g);
}
