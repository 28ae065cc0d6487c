/*
 * Manages the lifetime of the library and of its file handles. SdifGenInit sets up the shared
 * state and a handle that holds the predefined types; SdifGenKill undoes this. SdifFOpen builds a
 * handle with its tables and opens the binary stream, SdifFOpenText attaches a text stream to an
 * existing handle, and SdifFClose releases both. The remaining functions give access to the
 * current frame header, matrix header, row and matrix data, which the readers and scanners fill
 * and reuse, so a value fetched through them lasts until the next header or row is processed.
 */
#include "SdifFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

// Set at the start of SdifGenInit and cleared at the end of SdifGenKill.
int gSdifInitialised = 0;
// Owned here and closed by SdifGenKill. It is null when its creation failed, even though
// gSdifInitialised is then 1.
SdifFileS *gSdifPredefinedTypes = nullptr;

int SdifStdStreamNamesEnabled() {
#ifdef SDIF_ENABLE_STD_STREAMS
  return 1;
#else
  return 0;
#endif
}

// A directory opens for reading but holds no text: as a types file it counts
// as missing, so the built-in types are used instead of none.
static bool isDirectory(FILE *s) {
  struct stat st {};
  // A failing fstat counts as "not a directory", so the stream is then used as a file.
  return fstat(fileno(s), &st) == 0 && S_ISDIR(st.st_mode);
}

enum StdName { kNotStd, kStdIn, kStdOut, kStdErr };

// Which standard stream a name designates; every name is a path in host builds.
static StdName stdNameOf(const char *name, bool forReading) {
  if (!SdifStdStreamNamesEnabled()) return kNotStd;
  // An empty name or "-" depends on the direction, the full names do not: "stdout" gives kStdOut
  // even for reading, and it is the caller that refuses it.
  if (name[0] == 0 || std::strcmp(name, "-") == 0) return forReading ? kStdIn : kStdOut;
  if (std::strcmp(name, "stdin") == 0) return kStdIn;
  if (std::strcmp(name, "stdout") == 0) return kStdOut;
  if (std::strcmp(name, "stderr") == 0) return kStdErr;
  return kNotStd;
}

void SdifPrintVersion() {
  // This may be called before SdifGenInit, when no error stream has been chosen yet.
  if (!SdifStdErr) SdifStdErr = stderr;
  fprintf(SdifStdErr, "SDIF Library\n");
  fprintf(SdifStdErr, "Format version : %d\n", SDIF_FORMAT_VERSION);
  fprintf(SdifStdErr, "Release: %s, %s\n", SDIF_RELEASE, __DATE__);
}

void SdifGenInit(const char *typesFile) {
  // A second call changes nothing: the types loaded first stay in force, whatever typesFile names.
  if (gSdifInitialised) {
    _SdifError(eTagWarningUnknown, "SdifGenInit: the library is initialised already");
    return;
  }
  gSdifInitialised = 1;
  SdifCreateThreadKeys();
  if (!SdifStdErr) SdifStdErr = stderr;
  SdifInitMachineType();
  SdifSetStdIOBinary();
  SdifInitListNodeStock(1024);
  SdifInitSelect();
  // In this mode the name is not opened as a file; the handle only provides the type tables filled
  // below.
  gSdifPredefinedTypes = SdifFOpen("Predefined", ePredefinedTypes);
  if (!gSdifPredefinedTypes) return;
  // The types come from one of three places: the file named by the caller, else SdifTypes.STYP in
  // the working directory, else the built-in text. The probe only tests that the second can be
  // used; loading opens it again by name.
  if (typesFile && typesFile[0]) {
    SdifFLoadPredefinedTypes(gSdifPredefinedTypes, typesFile);
  } else if (FILE *probe = std::fopen("SdifTypes.STYP", "rb"); probe && !isDirectory(probe)) {
    std::fclose(probe);
    SdifFLoadPredefinedTypes(gSdifPredefinedTypes, "SdifTypes.STYP");
  } else {
    // The probe is still open here only when it turned out to be a directory.
    if (probe) std::fclose(probe);
    SdifFLoadPredefinedTypes(gSdifPredefinedTypes, "");
  }
}

// Safe to repeat without the warning of SdifGenInit, but typesFile counts only in the call that
// really initialises.
void SdifGenInitCond(const char *typesFile) {
  if (!gSdifInitialised) SdifGenInit(typesFile);
}

// Pointers to the predefined types become invalid here. Since the flag is cleared, SdifGenInit can
// run again afterwards.
void SdifGenKill() {
  if (!gSdifInitialised) return;
  SdifFClose(gSdifPredefinedTypes);
  gSdifPredefinedTypes = nullptr;
  SdifDrainListNodeStock();
  gSdifInitialised = 0;
}

// Copies the built-in declarations into a string and sends it through the parser that also takes
// the text matrices of 1TYP chunks, so both obey the same syntax.
void SdifTakeCodedPredefinedTypesfromString(SdifFileS *file) {
  SdifStringS *text = SdifStringNew();
  if (!text) return;
  if (!SdifStringAppend(text, gSdifTypesText)) {
    fprintf(stderr, "CANNOT APPEND THE TYPE DEFINITION STRING !!!! \n");
  }
  SdifFGetAllTypefromSdifString(file, text);
  SdifStringFree(text);
}

// Fills both tables directly, without parsing the built-in text.
void SdifTakeCodedPredefinedTypes(SdifFileS *file) {
  SdifCreatePredefinedTypes(file->MatrixTypesTable, file->FrameTypesTable);
}

// A file that opens is used instead of the built-in types, not in addition to them. The built-in
// text serves for an empty name and for a file that cannot be opened.
void SdifFLoadPredefinedTypes(SdifFileS *file, const char *typesFile) {
  if (typesFile && typesFile[0]) {
    // The text stream stays attached to the handle after loading and is closed with it.
    if (SdifFOpenText(file, typesFile, ePredefinedTypes)) {
      SdifFScanGeneralHeader(file);
      SdifFScanAllASCIIChunks(file);
      return;
    }
    fprintf(SdifStdErr ? SdifStdErr : stderr, "*Sdif* %s\n",
            "Load Coded Predefinied Types, it can be incomplete (file not found)\n");
  }
  SdifTakeCodedPredefinedTypesfromString(file);
}

static SdifFileS *createHandle(const char *name, SdifFileModeET mode) {
  // Zeroed memory matters: SdifFClose tells by null pointers which parts of a half-built handle
  // exist.
  SdifFileS *f = static_cast<SdifFileS *>(std::calloc(1, sizeof(SdifFileS)));
  if (!f) {
    _SdifError(eTagAllocation, "SdifFile");
    return nullptr;
  }
  f->Mode = mode;
  f->FormatVersion = SDIF_FORMAT_VERSION;
  f->TypesVersion = 1;
  // The lowest finite double, so no finite frame time lies before it.
  f->PrevTime = -1.7976931348623157e308;
  // A length of -1 means unknown; SdifFBytesLeft then returns -1 and the readers fall back on
  // their stream limit.
  f->FileLength = -1;
  f->Errors = SdifCreateErrorL(f);
  f->Selection = SdifCreateSelection();
  // Name points into the selection, so it must not be freed on its own and stays null when there
  // is no selection.
  if (f->Selection)
    f->Name = SdifGetFilenameAndSelection(name, f->Selection);
  f->NameValues = SdifCreateNameValuesL(31);
  f->MatrixTypesTable = SdifCreateHashTable(127, eHashKeyInt4, SdifKillMatrixTypeV);
  f->FrameTypesTable = SdifCreateHashTable(127, eHashKeyInt4, SdifKillFrameTypeV);
  f->StreamIDsTable = SdifCreateStreamIDTable(1);
  f->TimePositions = SdifCreateTimePositionL();
  f->MatricesSeen = SdifCreateSignatureTab(16);
  f->CurrOneRow = SdifCreateOneRow(eFloat4, 1);
  f->CurrMtrxData = static_cast<SdifMatrixDataS *>(std::calloc(1, sizeof(SdifMatrixDataS)));
  // One missing part makes the handle unusable. SdifFClose frees those that were made and reports
  // the missing ones it expects.
  if (!f->Errors || !f->Selection || !f->Name || !f->NameValues || !f->MatrixTypesTable || !f->FrameTypesTable ||
      !f->StreamIDsTable || !f->TimePositions || !f->MatricesSeen || !f->CurrOneRow || !f->CurrMtrxData) {
    SdifFClose(f);
    return nullptr;
  }
  return f;
}

// Returns a handle the caller must release with SdifFClose, or null after a failure. Except in
// ePredefinedTypes mode the library must be initialised.
SdifFileS *SdifFOpen(const char *name, SdifFileModeET mode) {
  if (!name) name = "";
  if (!gSdifInitialised && mode != ePredefinedTypes) {
    _SdifError(eTagBadOpenMode, "SdifFOpen: the library is not initialised");
    return nullptr;
  }
  SdifFileS *f = createHandle(name, mode);
  if (!f) return nullptr;
  // Such a handle has no binary stream; types reach it from a string or through SdifFOpenText.
  if (mode == ePredefinedTypes) return f;

  // The path is the name as split by the selection code, not the caller's argument, which may also
  // carry a selection.
  const char *path = f->Name;
  // Only reading turns "-" into standard input. Each mode below accepts the one standard stream
  // that fits its direction; read-write accepts none, and a refused name leaves Stream null.
  StdName std = stdNameOf(path, mode == eReadFile);
  switch (mode) {
    case eWriteFile:
      if (std == kStdOut)
        f->Stream = SdiffBinOpen(path, eBinaryStdOut);
      else if (std != kNotStd)
        _SdifFError(f, eTagBadStandardFile, path);
      else
        f->Stream = SdiffBinOpen(path, eBinaryWrite);
      break;
    case eReadFile:
      if (std == kStdIn)
        f->Stream = SdiffBinOpen(path, eBinaryStdIn);
      else if (std != kNotStd)
        _SdifFError(f, eTagBadStandardFile, path);
      else
        f->Stream = SdiffBinOpen(path, eBinaryRead);
      break;
    case eReadWriteFile:
      if (std != kNotStd)
        _SdifFError(f, eTagBadStandardFile, path);
      else
        f->Stream = SdiffBinOpen(path, eBinaryReadWrite);
      break;
    default:
      _SdifFError(f, eTagBadOpenMode, "this mode doesn't exist");
      break;
  }
  if (!f->Stream) {
    // Reported without the handle, because the handle and its error list are freed on the next
    // line.
    _SdifError(eTagFileNotFound, name);
    SdifFClose(f);
    return nullptr;
  }
  // On a standard stream SdifFSkip reads and discards instead of seeking. A named pipe opened by
  // path still gets 1 here; SdifFSkip notices it by ESPIPE.
  f->Seekable = SdifIsStdStream(f->Stream) ? 0 : 1;
  struct stat st;
  // Only a regular file has a usable size. It is taken once, at opening, and does not follow later
  // writes.
  if (f->Seekable && fstat(fileno(f->Stream), &st) == 0 && S_ISREG(st.st_mode)) f->FileLength = int64_t(st.st_size);
  return f;
}

// Attaches a text stream to a handle and returns that handle, or null on failure. A failure does
// not close the handle, so the caller still owns it.
SdifFileS *SdifFOpenText(SdifFileS *file, const char *name, SdifFileModeET mode) {
  if (!name) name = "";
  std::free(file->TextFileName);
  file->TextFileName = SdifCreateStrNCpy(name, std::strlen(name) + 1);
  FILE *s = nullptr;
  switch (mode) {
    case eReadFile:
    case ePredefinedTypes: {
      StdName std = stdNameOf(name, true);
      if (std == kStdIn) {
        s = stdin;
      } else if (std != kNotStd) {
        _SdifFError(file, eTagBadStandardFile, name);
        return nullptr;
      } else {
        s = std::fopen(name, "rb");
        if (s && isDirectory(s)) {
          std::fclose(s);
          s = nullptr;
        }
        if (!s) {
          _SdifError(eTagFileNotFound, name);
          return nullptr;
        }
      }
      break;
    }
    case eWriteFile: {
      // Text may also go to standard error, which SdifFOpen refuses for binary output; standard
      // input is refused here.
      StdName std = stdNameOf(name, false);
      if (std == kStdOut) {
        s = stdout;
      } else if (std == kStdErr) {
        s = stderr;
      } else if (std != kNotStd) {
        _SdifFError(file, eTagBadStandardFile, name);
        return nullptr;
      } else {
        s = std::fopen(name, "wb");
        if (!s) {
          _SdifError(eTagAllocation, name);
          return nullptr;
        }
      }
      break;
    }
    default:
      _SdifFError(file, eTagBadOpenMode, "this mode doesn't exist or isn't appropriated");
      return nullptr;
  }
  // The handle owns the stream from now on, and SdifFClose ends it.
  file->TextStream = s;
  return file;
}

// Accepts null and half-built handles: a missing part is reported and the others are still freed.
void SdifFClose(SdifFileS *f) {
  if (!f) return;
  if (f->NameValues) SdifKillNameValuesL(f->NameValues); else _SdifError(eTagFreeNull, "SdifFile->NameValues");
  if (f->MatrixTypesTable) SdifKillHashTable(f->MatrixTypesTable); else _SdifError(eTagFreeNull, "SdifFile->MatrixTypesTable");
  if (f->FrameTypesTable) SdifKillHashTable(f->FrameTypesTable); else _SdifError(eTagFreeNull, "SdifFile->FrameTypesTable");
  if (f->StreamIDsTable) SdifKillStreamIDTable(f->StreamIDsTable); else _SdifError(eTagFreeNull, "SdifFile->StreamIDsTable");
  if (f->TimePositions) SdifKillTimePositionL(f->TimePositions); else _SdifError(eTagFreeNull, "SdifFile->TimePositions");
  if (f->Selection) {
    // The selection's contents go first, then the structure that holds them.
    SdifFreeSelection(f->Selection);
    std::free(f->Selection);
    f->Name = "";  // pointed into the selection
  } else {
    _SdifError(eTagFreeNull, "SdifFile->Selection");
  }
  if (f->CurrOneRow) SdifKillOneRow(f->CurrOneRow); else _SdifError(eTagFreeNull, "SdifFile->CurrOneRow");
  if (f->CurrMtrxData) SdifKillMatrixData(f->CurrMtrxData); else _SdifError(eTagFreeNull, "SdifFile->CurrMtrxData");
  // The two headers are created on first use, so null is normal here and is not reported.
  if (f->CurrFramH) SdifKillFrameHeader(f->CurrFramH);
  if (f->CurrMtrxH) SdifKillMatrixHeader(f->CurrMtrxH);
  if (f->MatricesSeen) SdifKillSignatureTab(f->MatricesSeen);
  std::free(f->TextFileName);
  // The standard streams belong to the process: they are never closed here, and a text one is only
  // flushed so that its output is not held back.
  if (f->Stream && !SdifIsStdStream(f->Stream)) SdiffBinClose(f->Stream);
  if (f->TextStream) {
    if (SdifIsStdStream(f->TextStream))
      fflush(f->TextStream);
    else
      std::fclose(f->TextStream);
  }
  // The error list goes last: the kills above may still report on the file.
  SdifErrorListS *errors = f->Errors;
  // The handle lets go of the list before it is freed, so it never points at a list being
  // destroyed.
  f->Errors = nullptr;
  if (errors) SdifKillErrorL(errors); else _SdifError(eTagFreeNull, "SdifFile->Errors");
  std::free(f);
}

// Takes the same letters that the readers and scanners pass to the SdifFGet parsers. With any
// other letter it prints a message and returns null.
FILE *SdifFGetFILE_SwitchVerbose(SdifFileS *file, int which) {
  if (which == 's') return file->Stream;
  if (which == 't') return file->TextStream;
  FILE *out = SdifStdErr ? SdifStdErr : stderr;
  fprintf(out, "*Sdif Debug* %s, %d:\n", __FILE__, __LINE__);
  fprintf(out, "*Sdif* %c not a verbose ('t': text; 's':SdifFile)\n", which);
  return nullptr;
}

SdifSignature SdifFCurrSignature(SdifFileS *f) { return f->CurrSignature; }
SdifSignature SdifFCleanCurrSignature(SdifFileS *f) { return f->CurrSignature = 0; }
// This and the next three need a current frame header; it is null until a frame header or a binary
// ASCII chunk is read, or one is set.
SdifSignature SdifFCurrFrameSignature(SdifFileS *f) { return f->CurrFramH->Signature; }
SdifUInt4 SdifFCurrNbMatrix(SdifFileS *f) { return f->CurrFramH->NbMatrix; }
SdifUInt4 SdifFCurrID(SdifFileS *f) { return f->CurrFramH->NumID; }
SdifFloat8 SdifFCurrTime(SdifFileS *f) { return f->CurrFramH->Time; }
// This and the next three need a current matrix header, which is null until one is read, scanned
// or set.
SdifSignature SdifFCurrMatrixSignature(SdifFileS *f) { return f->CurrMtrxH->Signature; }
SdifUInt4 SdifFCurrDataType(SdifFileS *f) { return f->CurrMtrxH->DataType; }
SdifUInt4 SdifFCurrNbRow(SdifFileS *f) { return f->CurrMtrxH->NbRow; }
SdifUInt4 SdifFCurrNbCol(SdifFileS *f) { return f->CurrMtrxH->NbCol; }
SdifOneRowS *SdifFCurrOneRow(SdifFileS *f) { return f->CurrOneRow; }
void *SdifFCurrOneRowData(SdifFileS *f) { return f->CurrOneRow->Data; }
SdifMatrixDataS *SdifFCurrMatrixData(SdifFileS *f) { return f->CurrMtrxData; }
void *SdifFCurrMatrixDataPointer(SdifFileS *f) { return f->CurrMtrxData->Data; }
double SdifFCurrOneRowCol(SdifFileS *f, SdifUInt4 col) { return SdifOneRowGetValue(f->CurrOneRow, col); }
double SdifFCurrOneRowColName(SdifFileS *f, SdifMatrixTypeS *type, const char *name) {
  // Without a type there is no name to look up, and column 0 is asked for.
  return SdifOneRowGetValue(f->CurrOneRow, type ? SdifMatrixTypeGetNumColumnDef(type, name) : 0);
}

// The values must be of the row's type and at least NbData long, since they are copied as raw
// bytes: three Float8 columns take 24 bytes. SdifFSetCurrMatrixHeader sets that type and size
// first.
SdifOneRowS *SdifFSetCurrOneRow(SdifFileS *f, const void *values) {
  SdifOneRowS *r = f->CurrOneRow;
  uint32_t w = SdifDataTypeKnown(r->DataType) ? SdifSizeofDataType(r->DataType) : 4;
  std::memcpy(r->Data, values, size_t(r->NbData) * w);
  return r;
}

SdifOneRowS *SdifFSetCurrOneRowCol(SdifFileS *f, SdifUInt4 col, double value) {
  return SdifOneRowPutValue(f->CurrOneRow, col, value);
}

// One header is reused for all frames. Only the signature is replaced, so the other fields keep
// the previous frame's values until the caller overwrites them.
SdifFrameHeaderS *SdifFCreateCurrFramH(SdifFileS *f, SdifSignature signature) {
  if (!f->CurrFramH) f->CurrFramH = SdifCreateFrameHeaderEmpty(signature);
  if (f->CurrFramH) f->CurrFramH->Signature = signature;
  return f->CurrFramH;
}

// Returns the existing header unchanged when there is one, old fields included.
SdifMatrixHeaderS *SdifFCreateCurrMtrxH(SdifFileS *f) {
  if (!f->CurrMtrxH) f->CurrMtrxH = SdifCreateMatrixHeaderEmpty();
  return f->CurrMtrxH;
}

SdifFrameHeaderS *SdifFSetCurrFrameHeader(SdifFileS *f, SdifSignature signature, SdifUInt4 size, SdifUInt4 nbMatrix,
                                          SdifUInt4 numID, SdifFloat8 time) {
  if (!SdifFCreateCurrFramH(f, signature)) return nullptr;
  *f->CurrFramH = {signature, size, nbMatrix, numID, time};
  return f->CurrFramH;
}

SdifMatrixHeaderS *SdifFSetCurrMatrixHeader(SdifFileS *f, SdifSignature signature, SdifUInt4 dataType,
                                            SdifUInt4 nbRow, SdifUInt4 nbCol) {
  if (!SdifFCreateCurrMtrxH(f)) return nullptr;
  *f->CurrMtrxH = {signature, dataType, nbRow, nbCol};
  // The row follows the header, so that SdifFSetCurrOneRow can be called straight after.
  SdifReInitOneRow(f->CurrOneRow, dataType, nbCol);
  return f->CurrMtrxH;
}

// Prepares the record of matrix signatures for a new frame, with room for its declared count, or
// for none when there is no frame header.
SdifSignatureTabS *SdifFReInitMtrxUsed(SdifFileS *f) {
  return SdifReInitSignatureTab(f->MatricesSeen, f->CurrFramH ? f->CurrFramH->NbMatrix : 0);
}

SdifSignature SdifFIsInMtrxUsed(SdifFileS *f, SdifSignature signature) {
  return SdifIsInSignatureTab(f->MatricesSeen, signature);
}

SdifSignatureTabS *SdifFPutInMtrxUsed(SdifFileS *f, SdifSignature signature) {
  return SdifAddToSignatureTab(f->MatricesSeen, signature);
}

SdifHashTableS *SdifFGetMatrixTypesTable(SdifFileS *f) { return f->MatrixTypesTable; }
SdifHashTableS *SdifFGetFrameTypesTable(SdifFileS *f) { return f->FrameTypesTable; }
SdifNameValuesLS *SdifFNameValueList(SdifFileS *f) { return f->NameValues; }
SdifStreamIDTableS *SdifFStreamIDTable(SdifFileS *f) { return f->StreamIDsTable; }
SdifMatrixTypeS *SdifFGetMatrixType(SdifFileS *f, SdifSignature s) { return SdifGetMatrixType(f->MatrixTypesTable, s); }
SdifFrameTypeS *SdifFGetFrameType(SdifFileS *f, SdifSignature s) { return SdifGetFrameType(f->FrameTypesTable, s); }
uint32_t SdifFNameValueNum(SdifFileS *f) { return SdifListGetNbData(f->NameValues->TableList); }

uint32_t SdifFNumErrors(SdifFileS *f, int level) {
  if (level < 0 || level >= eNumLevels) {
    _SdifFErrorF(nullptr, eTagBadArrayIndex, "SdifFNumErrors: level %d", level);
    return 0;
  }
  uint32_t n = 0;
  // Counts add up from level 0: with 1, 0 and 2 errors in the first three levels, level 1 gives 1
  // and level 2 gives 3.
  for (int l = 0; l <= level; ++l) n += f->ErrorCount[l];
  return n;
}

SdifErrorS *SdifFLastError(SdifFileS *f) { return SdifLastError(f->Errors); }
int SdifFLastErrorTag(SdifFileS *f) { return SdifLastErrorTag(f->Errors); }

// Returns the index to pass to SdifFGetUserData, 0 for the first pointer, or -1 when the array is
// full. SdifFClose does not free these pointers.
int SdifFAddUserData(SdifFileS *f, void *pointer) {
  if (f->NbUserData >= MaxUserData) {
    _SdifError(eTagBadArrayIndex, "SdifFAddUserData: no room for more user data");
    return -1;
  }
  f->UserData[f->NbUserData] = pointer;
  return f->NbUserData++;
}

void *SdifFGetUserData(SdifFileS *f, int index) {
  // Null for an index not in use, which cannot be told from a stored null.
  return (index >= 0 && index < f->NbUserData) ? f->UserData[index] : nullptr;
}

// Success is 1 here but 0 in SdifFGetPos and SdifFSetPos. Only the stream moves; the current
// headers and row stay as they were.
int SdifFRewind(SdifFileS *f) { return f->Stream && fseek(f->Stream, 0, SEEK_SET) == 0 ? 1 : 0; }
int SdifFTruncate(SdifFileS *) { return -2; }

// On failure the result is -1 and *position is left untouched.
int SdifFGetPos(SdifFileS *f, long *position) {
  long p = f->Stream ? ftell(f->Stream) : -1;
  if (p < 0) return -1;
  *position = p;
  return 0;
}

int SdifFSetPos(SdifFileS *f, const long *position) {
  return f->Stream ? fseek(f->Stream, *position, SEEK_SET) : -1;
}

// The readers test this after a step to stop before using half-read data. It looks at the handle's
// own count, so fatal errors reported without the handle do not show here.
int SdifFFatalSeen(SdifFileS *f) { return f->ErrorCount[eLevelFatal] > 0; }
