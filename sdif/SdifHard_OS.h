// Byte order, signatures, data-type codes, small string and stream wrappers and
// the per-thread scratch block.
#ifndef SDIF_HARD_OS_H
#define SDIF_HARD_OS_H
#include "SdifGlobals.h"

extern int32_t gSdifMachineType;
extern uint32_t gSdifSignatureVersionMask;

int SdifInitMachineType();
int SdifGetMachineType();
bool SdifMachineIsLittleEndian();

char *SdifSignatureToString(SdifSignature signature);
SdifSignature SdifStringToSignature(const char *text);
SdifSignature _SdifStringToSignature(const unsigned char *bytes);
int SdifSignatureCmpNoVersion(SdifSignature a, SdifSignature b);

void SdifSwap2(void *values, size_t count);
void SdifSwap4(void *values, size_t count);
void SdifSwap8(void *values, size_t count);
void SdifSwap2Copy(const void *source, void *destination, size_t count);
void SdifSwap4Copy(const void *source, void *destination, size_t count);
void SdifSwap8Copy(const void *source, void *destination, size_t count);

uint32_t SdifSizeofDataType(uint32_t code);
int SdifDataTypeKnown(uint32_t code);
// The same test without the Int8/UInt8 message (for internal size checks).
int SdifDataTypeIsKnownQuiet(uint32_t code);
uint32_t SdifPaddingCalculate(uint64_t n);
// a x b, saturating at the largest 64-bit value (sizes from header fields).
uint64_t SdifMulSaturate(uint64_t a, uint64_t b);
uint32_t SdifFPaddingCalculate(FILE *stream, uint64_t n);
int SdifFloat8Equ(double a, double b);

size_t SdifStrLen(const char *s);
int SdifStrCmp(const char *a, const char *b);
int SdifStrNCmp(const char *a, const char *b, size_t n);
char *SdifStrNCpy(char *dst, const char *src, size_t n);
int SdifStrEq(const char *a, const char *b);
char *SdifCreateStrNCpy(const char *source, size_t size);
void SdifKillStr(char *text);

FILE *SdiffBinOpen(const char *name, int kind);
int SdiffBinClose(FILE *stream);
void SdifSetStdIOBinary();
bool SdifIsStdStream(FILE *stream);

struct SdifGlobalsS {
  char SignatureText[8][5];
  int NextText;
  SdifListNodeStockS Stock;
  uint32_t FatalReports;
  int LastFatalTag;
};
void SdifCreateThreadKeys();
SdifGlobalsS *GetSdifGlobals();
// Runs when a thread ends: frees its scratch block; its list-node blocks are
// kept, since lists it filled may outlive it.
void FreeGlobals(void *block);
#endif
