// Writers of the text form to a handle's text stream (each returns the
// characters written) and serialisers of declarations into an in-memory text.
#ifndef SDIF_FPRINT_H
#define SDIF_FPRINT_H
#include "SdifGlobals.h"

size_t SdifFPrintGeneralHeader(SdifFileS *file);
size_t SdifFPrintAllASCIIChunks(SdifFileS *file);
size_t SdifFPrintAllNameValueNVT(SdifFileS *file);
size_t SdifFPrintNameValueLCurrNVT(SdifFileS *file);
size_t SdifFPutNameValueLCurrNVT(SdifFileS *file);
size_t SdifFPutOneNameValue(SdifFileS *file, SdifNameValueS *pair);
size_t SdifFPrintAllType(SdifFileS *file);
size_t SdifFPutAllType(SdifFileS *file);
size_t SdifFPutAllMatrixType(SdifFileS *file);
size_t SdifFPutAllFrameType(SdifFileS *file);
size_t SdifFPutOneMatrixType(SdifFileS *file, SdifMatrixTypeS *type);
size_t SdifFPrintMatrixType(SdifFileS *file, SdifMatrixTypeS *type);
size_t SdifFPutOneFrameType(SdifFileS *file, SdifFrameTypeS *type);
size_t SdifFPrintFrameType(SdifFileS *file, SdifFrameTypeS *type);
size_t SdifFPutOneComponent(SdifFileS *file, SdifComponentS *component);
size_t SdifFPrintAllStreamID(SdifFileS *file);
size_t SdifFPutAllStreamID(SdifFileS *file);
size_t SdifFPutOneStreamID(SdifFileS *file, SdifStreamIDS *entry);
size_t SdifFPutSignature(SdifFileS *file, SdifSignature signature);
// The handle is the only argument, so the header to print has to be in it already:
// SdifFSetCurrFrameHeader puts one there, and so does reading or scanning a frame header.
size_t SdifFPrintFrameHeader(SdifFileS *file);
size_t SdifFPrintMatrixHeader(SdifFileS *file);
// Takes its values from the handle's current row, so the row must have been sized by a matrix
// header and then filled, for example by SdifFSetCurrOneRow, before each call.
size_t SdifFPrintOneRow(SdifFileS *file);

// From here on the result is an int, not the size_t count of the writers above, so the two kinds
// of result must not be added together.
int SdifFNameValueLCurrNVTtoSdifString(SdifFileS *file, SdifStringS *text);
int SdifFOneMatrixTypeToSdifString(SdifMatrixTypeS *type, SdifStringS *text);
int SdifFAllMatrixTypeToSdifString(SdifFileS *file, SdifStringS *text);
int SdifFOneComponentToSdifString(SdifComponentS *component, SdifStringS *text);
int SdifFOneFrameTypeToSdifString(SdifFrameTypeS *type, SdifStringS *text);
int SdifFAllFrameTypeToSdifString(SdifFileS *file, SdifStringS *text);
// The text comes first and the entry second, the reverse of the other serialisers, which take
// their source first.
int SdifFOneStreamIDToSdifString(SdifStringS *text, SdifStreamIDS *entry);
int SdifFAllStreamIDToSdifString(SdifFileS *file, SdifStringS *text);
#endif
