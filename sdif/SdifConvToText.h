// The converter from a binary SDIF file to its text form (what tessal runs).
// Each returns the bytes read from the binary stream.
#ifndef SDIF_CONVTOTEXT_H
#define SDIF_CONVTOTEXT_H
#include "SdifGlobals.h"

size_t SdifToText(SdifFileS *file, const char *outputName);
size_t SdifFConvToText(SdifFileS *file);
size_t SdifFConvToTextAllFrame(SdifFileS *file);
size_t SdifFConvToTextFrame(SdifFileS *file);
size_t SdifFConvToTextFrameHeader(SdifFileS *file);
size_t SdifFConvToTextFrameData(SdifFileS *file);
size_t SdifFConvToTextMatrix(SdifFileS *file);
size_t SdifFConvToTextMatrixHeader(SdifFileS *file);
size_t SdifFConvToTextMatrixData(SdifFileS *file);
#endif
