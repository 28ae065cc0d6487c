// Growable text buffer with a read position (chunk texts, built-in types).
#ifndef SDIF_STRING_H
#define SDIF_STRING_H
#include "SdifGlobals.h"

SdifStringS *SdifStringNew();
void SdifStringFree(SdifStringS *buffer);
int SdifStringAppend(SdifStringS *buffer, const char *text);
// Appends exactly n bytes (the text may hold no NUL); 1 or 0.
int SdifStringAppendBytes(SdifStringS *buffer, const char *bytes, size_t n);
int SdifStringGetC(SdifStringS *buffer);
int SdifStringUngetC(SdifStringS *buffer);
int SdifStringIsEOS(SdifStringS *buffer);
#endif
