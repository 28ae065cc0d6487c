// Reading a binary SDIF file: general header, ASCII chunks, frame and matrix
// headers, rows, whole matrices, padding and skipping. Each returns the bytes
// it consumed.
#ifndef SDIF_FREAD_H
#define SDIF_FREAD_H
#include "SdifGlobals.h"

// Largest matrix accepted from a stream whose length is unknown (a pipe).
#define SDIF_MAX_STREAM_MATRIX_BYTES (uint64_t(1) << 28)

int SdifFGetSignature(SdifFileS *file, size_t *count);
size_t SdifFReadGeneralHeader(SdifFileS *file);
size_t SdifFReadAllASCIIChunks(SdifFileS *file);
size_t SdifFReadNameValueLCurrNVT(SdifFileS *file);
size_t SdifFReadAllType(SdifFileS *file);
size_t SdifFReadAllStreamID(SdifFileS *file);
size_t SdifFReadFrameHeader(SdifFileS *file);
size_t SdifFReadMatrixHeader(SdifFileS *file);
size_t SdifFReadOneRow(SdifFileS *file);
size_t SdifFReadMatrixData(SdifFileS *file);
size_t SdifFReadPadding(SdifFileS *file, uint32_t n);
size_t SdifFReadUndeterminatedPadding(SdifFileS *file);
size_t SdifFReadTextMatrixData(SdifFileS *file, SdifStringS *text);
size_t SdifFReadTextMatrix(SdifFileS *file, SdifStringS *text);
size_t SdifFReadChunkSize(SdifFileS *file);
// Reports that the data ended before matrix matricesRead + 1 of the current ASCII chunk.
void SdifFChunkEndedEarly(SdifFileS *file, uint32_t matricesRead);
size_t SdifFReadOneMatrixType(SdifFileS *file);
size_t SdifFReadOneFrameType(SdifFileS *file);
size_t SdifFReadAndIgnore(SdifFileS *file, uint64_t n);
size_t SdifFSkip(SdifFileS *file, uint64_t n);
size_t SdifFSkipOneRow(SdifFileS *file);
size_t SdifFSkipMatrixData(SdifFileS *file);
size_t SdifFSkipMatrix(SdifFileS *file);
size_t SdifFSkipFrameData(SdifFileS *file);

// Bytes left in the binary stream, or -1 when its length is unknown.
int64_t SdifFBytesLeft(SdifFileS *file);
#endif
