// The SDIF library: set-up, the file handle and its accessors. Including this
// header brings in every area of the library.
//
// Thread use: the library-wide state is written only by SdifGenInit; a handle
// belongs to one thread at a time. Nothing here is meant for an audio thread:
// every operation may allocate and touches files.
#ifndef SDIF_FILE_H
#define SDIF_FILE_H
#include "SdifGlobals.h"
#include "SdifCheck.h"
#include "SdifConvToText.h"
#include "SdifErrMess.h"
#include "SdifFGet.h"
#include "SdifFPrint.h"
#include "SdifFRead.h"
#include "SdifFScan.h"
#include "SdifFrame.h"
#include "SdifFrameType.h"
#include "SdifHard_OS.h"
#include "SdifHash.h"
#include "SdifList.h"
#include "SdifMatrix.h"
#include "SdifMatrixType.h"
#include "SdifNameValue.h"
#include "SdifRWLowLevel.h"
#include "SdifSelect.h"
#include "SdifSignatureTab.h"
#include "SdifStreamID.h"
#include "SdifString.h"
#include "SdifTest.h"
#include "SdifTimePosition.h"

extern int gSdifInitialised;
extern SdifFileS *gSdifPredefinedTypes;

// Standard-stream names ("-", "stdin", "stdout", "stderr", and the empty name)
// are honoured only in the tool's build of the library (SDIF_ENABLE_STD_STREAMS);
// inside a host every name is a path. Tells which build this is.
int SdifStdStreamNamesEnabled();

void SdifGenInit(const char *typesFile);
void SdifGenInitCond(const char *typesFile);
void SdifGenKill();
void SdifPrintVersion();
void SdifFLoadPredefinedTypes(SdifFileS *file, const char *typesFile);
void SdifTakeCodedPredefinedTypesfromString(SdifFileS *file);
void SdifTakeCodedPredefinedTypes(SdifFileS *file);

SdifFileS *SdifFOpen(const char *name, SdifFileModeET mode);
SdifFileS *SdifFOpenText(SdifFileS *file, const char *name, SdifFileModeET mode);
void SdifFClose(SdifFileS *file);
FILE *SdifFGetFILE_SwitchVerbose(SdifFileS *file, int which);

SdifSignature SdifFCurrSignature(SdifFileS *file);
SdifSignature SdifFCleanCurrSignature(SdifFileS *file);
SdifSignature SdifFCurrFrameSignature(SdifFileS *file);
SdifUInt4 SdifFCurrNbMatrix(SdifFileS *file);
SdifUInt4 SdifFCurrID(SdifFileS *file);
SdifFloat8 SdifFCurrTime(SdifFileS *file);
SdifSignature SdifFCurrMatrixSignature(SdifFileS *file);
SdifUInt4 SdifFCurrDataType(SdifFileS *file);
SdifUInt4 SdifFCurrNbRow(SdifFileS *file);
SdifUInt4 SdifFCurrNbCol(SdifFileS *file);
SdifOneRowS *SdifFCurrOneRow(SdifFileS *file);
void *SdifFCurrOneRowData(SdifFileS *file);
SdifMatrixDataS *SdifFCurrMatrixData(SdifFileS *file);
void *SdifFCurrMatrixDataPointer(SdifFileS *file);
double SdifFCurrOneRowCol(SdifFileS *file, SdifUInt4 col);
double SdifFCurrOneRowColName(SdifFileS *file, SdifMatrixTypeS *type, const char *name);
SdifOneRowS *SdifFSetCurrOneRow(SdifFileS *file, const void *values);
SdifOneRowS *SdifFSetCurrOneRowCol(SdifFileS *file, SdifUInt4 col, double value);
SdifFrameHeaderS *SdifFCreateCurrFramH(SdifFileS *file, SdifSignature signature);
SdifMatrixHeaderS *SdifFCreateCurrMtrxH(SdifFileS *file);
SdifFrameHeaderS *SdifFSetCurrFrameHeader(SdifFileS *file, SdifSignature signature, SdifUInt4 size,
                                          SdifUInt4 nbMatrix, SdifUInt4 numID, SdifFloat8 time);
SdifMatrixHeaderS *SdifFSetCurrMatrixHeader(SdifFileS *file, SdifSignature signature, SdifUInt4 dataType,
                                            SdifUInt4 nbRow, SdifUInt4 nbCol);
SdifSignatureTabS *SdifFReInitMtrxUsed(SdifFileS *file);
SdifSignature SdifFIsInMtrxUsed(SdifFileS *file, SdifSignature signature);
SdifSignatureTabS *SdifFPutInMtrxUsed(SdifFileS *file, SdifSignature signature);

SdifHashTableS *SdifFGetMatrixTypesTable(SdifFileS *file);
SdifHashTableS *SdifFGetFrameTypesTable(SdifFileS *file);
SdifNameValuesLS *SdifFNameValueList(SdifFileS *file);
SdifStreamIDTableS *SdifFStreamIDTable(SdifFileS *file);
SdifMatrixTypeS *SdifFGetMatrixType(SdifFileS *file, SdifSignature signature);
SdifFrameTypeS *SdifFGetFrameType(SdifFileS *file, SdifSignature signature);
uint32_t SdifFNameValueNum(SdifFileS *file);
uint32_t SdifFNumErrors(SdifFileS *file, int level);
SdifErrorS *SdifFLastError(SdifFileS *file);
int SdifFLastErrorTag(SdifFileS *file);

int SdifFAddUserData(SdifFileS *file, void *pointer);
void *SdifFGetUserData(SdifFileS *file, int index);
int SdifFRewind(SdifFileS *file);
int SdifFTruncate(SdifFileS *file);
int SdifFGetPos(SdifFileS *file, long *position);
int SdifFSetPos(SdifFileS *file, const long *position);

// True once a fatal error has been reported on the file: readers stop then.
int SdifFFatalSeen(SdifFileS *file);
#endif
