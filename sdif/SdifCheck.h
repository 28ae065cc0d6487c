// Quick questions asked of a file by name: is it SDIF, and which of a set of
// frame signatures does its first selected frame carry.
#ifndef SDIF_CHECK_H
#define SDIF_CHECK_H
#include "SdifGlobals.h"

int SdifCheckFileFormat(const char *name);
SdifSignature SdifCheckNextFrame(SdifFileS *file, SdifSignatureTabS *signatures, int *index);
SdifSignature SdifCheckFileFramesTab(const char *name, SdifSignatureTabS *signatures);
int SdifCheckFileFramesIndex(const char *name, const SdifSignature *signatures);
#endif
