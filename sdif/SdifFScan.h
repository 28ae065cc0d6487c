// Reading the text form back from a handle's text stream: general header,
// ASCII chunks (this is how a types file is read), frame and matrix lines, rows.
#ifndef SDIF_FSCAN_H
#define SDIF_FSCAN_H
#include "SdifGlobals.h"

size_t SdifFScanGeneralHeader(SdifFileS *file);
size_t SdifFScanAllASCIIChunks(SdifFileS *file);
size_t SdifFScanNameValueLCurrNVT(SdifFileS *file);
size_t SdifFScanMatrixType(SdifFileS *file);
size_t SdifFScanFrameType(SdifFileS *file);
size_t SdifFScanAllType(SdifFileS *file);
size_t SdifFScanAllStreamID(SdifFileS *file);
int SdifFScanFrameHeader(SdifFileS *file);
int SdifFScanMatrixHeader(SdifFileS *file);
int SdifFScanOneRow(SdifFileS *file);
#endif
