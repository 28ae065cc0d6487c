// Parsers of declarations written as text: types ("1TYP" bodies), name-value
// tables ("1NVT") and stream IDs ("1IDS"), from a stream ('t' the handle's text
// stream, 's' its binary stream) or from an in-memory text.
#ifndef SDIF_FGET_H
#define SDIF_FGET_H
#include "SdifGlobals.h"

size_t SdifFGetAllType(SdifFileS *file, int kind);
int SdifFGetAllTypefromSdifString(SdifFileS *file, SdifStringS *text);
size_t SdifFGetOneMatrixType(SdifFileS *file, int kind);
int SdifFGetOneMatrixTypefromSdifString(SdifFileS *file, SdifStringS *text);
size_t SdifFGetOneFrameType(SdifFileS *file, int kind);
int SdifFGetOneFrameTypefromSdifString(SdifFileS *file, SdifStringS *text);
int SdifFGetOneComponent(SdifFileS *file, int kind, SdifSignature *signature, char *name, size_t *count);
int SdifFGetOneComponentfromSdifString(SdifFileS *file, SdifStringS *text, SdifSignature *signature, char *name);
size_t SdifFGetAllStreamID(SdifFileS *file, int kind);
int SdifFGetAllStreamIDfromSdifString(SdifFileS *file, SdifStringS *text);
int SdifFGetOneStreamID(SdifFileS *file, int kind, size_t *count);
int SdifFGetOneStreamIDfromSdifString(SdifFileS *file, SdifStringS *text);
int SdifFGetOneNameValue(SdifFileS *file, int kind);
int SdifFNameValueLCurrNVTfromString(SdifFileS *file, char *text);
size_t SdifFGetNameValueLCurrNVT(SdifFileS *file);

// Size of the name buffer the component parsers fill.
#define SDIF_TOKEN_SIZE 1024
#endif
