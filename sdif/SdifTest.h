// Checks shared by the binary and text readers; the type checks also copy a
// predefined type into the file on its first use.
#ifndef SDIF_TEST_H
#define SDIF_TEST_H
#include "SdifGlobals.h"

SdifMatrixTypeS *SdifTestMatrixType(SdifFileS *file, SdifSignature signature);
SdifFrameTypeS *SdifTestFrameType(SdifFileS *file, SdifSignature signature);
int SdifFTestDataType(SdifFileS *file);
int SdifFTestNbColumns(SdifFileS *file);
int SdifFTestNotEmptyMatrix(SdifFileS *file);
int SdifFTestMatrixWithFrameHeader(SdifFileS *file);
int SdifFTestMatrixHeader(SdifFileS *file);
SdifColumnDefS *SdifTestColumnDef(SdifFileS *file, SdifMatrixTypeS *type, const char *name);
SdifComponentS *SdifTestComponent(SdifFileS *file, SdifFrameTypeS *type, const char *name);
int SdifTestSignature(SdifFileS *file, int endChar, SdifSignature signature, const char *context);
int SdifTestCharEnd(SdifFileS *file, int charRead, int expected, const char *textRead, int textPresent,
                    const char *context);
int SdifTestMatrixTypeModifMode(SdifFileS *file, SdifMatrixTypeS *type);
int SdifTestFrameTypeModifMode(SdifFileS *file, SdifFrameTypeS *type);
#endif
