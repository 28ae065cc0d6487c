/*
 * Turns an error tag into a level, a formatted report and a call to a replaceable hook. SdifFError
 * is the centre: it counts the error on the file, records it if the file has an error list, builds
 * the report with SdifFsPrintError and then picks the hook by level. The table, the hooks and the
 * output switch are shared by all files, while the counters and the list belong to one file.
 */
#include "SdifErrMess.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "SdifHard_OS.h"
#include "SdifList.h"

// Rows are looked up by using the tag as index, so they must stand in the order of the tag enum. A
// format takes one string, except the first two, which take nothing, and the two with %d, which
// take the open mode before the string. SdifFsPrintError chooses the arguments by tag, so a row
// with other placeholders needs its own branch there.
const SdifErrMessFormatS gSdifErrMessFormat[eNumErrorTags] = {
    {eTagWarningUnknown, eLevelMessage, "Warning unknown"},
    {eTagNoError, eLevelMessage, "No Error"},
    {eTagDataTypeNotSupported, eLevelWarning, "Type of data not actualy supported : %s\n"},
    {eTagBadlyFormattedString, eLevelWarning, "Badly formatted string : '%s'\n"},
    {eTagEndOfFile, eLevelFatal, "End of file : %s\n"},
    {eTagRedefined, eLevelError, "%s redefined\n"},
    {eTagUndefined, eLevelError, "%s undefined\n"},
    {eTagSyntaxError, eLevelWarning, "Syntax error: %s\n"},
    {eTagNotATypesFile, eLevelWarning, "%s is not a Types Definitions file\n"},
    {eTagBadTypeUsed, eLevelWarning, "Bad Type used : %s\n"},
    {eTagBadHeader, eLevelError, "Bad Sdif Header : %s\n"},
    {eTagRecursiveDeclaration, eLevelWarning, "Recursive declaration detected : %s\n"},
    {eTagInterpretFailed, eLevelWarning, "Attempt to interpret %s failed\n"},
    {eTagChunkTwice, eLevelWarning, "There can be only 0 or 1 '%s' chunk.\n"},
    {eTagTypeCompletedTwice, eLevelWarning, "%s has been completed in this file yet\n"},
    {eTagBadOpenMode, eLevelError, "Bad mode at sdif file opening (%d), %s\n"},
    {eTagBadStandardFile, eLevelError, "Bad standart file or bad mode (%d), %s\n"},
    {eTagSameReadWriteFile, eLevelError, "Read file and Write file are the same file : %s"},
    {eTagBadFormatVersion, eLevelError, "Bad Format Version : %s"},
    {eTagMatrixUsedTwice, eLevelWarning, "Matrix has been used in this frame yet : %s\n"},
    {eTagMatrixNotInFrame, eLevelWarning, "Matrix is not in frames components : %s\n"},
    {eTagFreeNull, eLevelFatal, "Attempt to free a NULL pointer : '%s'\n"},
    {eTagAllocation, eLevelFatal, "Attempt to allocate memory : '%s'\n"},
    {eTagBadArrayIndex, eLevelFatal, "Attempt to access to a non-existing square in an array : '%s'\n"},
    {eTagFileNotFound, eLevelWarning, "File not found or permission denied: \"%s\"\n"},
    {eTagInvalidPredefinedType, eLevelWarning, "Invalid Predefined Type : %s\n"},
    {eTagAssignmentOrder, eLevelWarning, "Affectation must be in order : '%s'\n"},
    {eTagTypeDefinedTwice, eLevelWarning, "Type has been defined yet: '%s'\n"},
    {eTagNotInDataTypeUnion, eLevelFatal, "Type of data Not in DataTypeUnion  : '%s'\n"},
    {eTagNotFound, eLevelWarning, "Not Find : '%s'\n"},
    {eTagExistsAlready, eLevelWarning, "Object Exists Yet : '%s'\n"},
    {eTagWordCut, eLevelWarning, "Word cut read : '%s'\n"},
    {eTagTokenTooLong, eLevelFatal, "Token too long : '%s'\n"},
};

// Indexed by level, so the order must follow the level enum.
const char *gSdifErrorLevel[eNumLevels] = {"Fatal Error", "Error", "Warning", "Remark", "Message"};

// While this is null, messages go to stderr; the choice is made anew at each write.
FILE *SdifStdErr = nullptr;
// Read by the default hooks and by the branch for the lowest levels in SdifFError. A hook set by
// the caller is still called when this is 0.
int gSdifErrorOutputEnabled = 1;
SdifExceptionFuncT gSdifErrorFunc = SdifDefaultErrorFunc;
SdifExceptionFuncT gSdifWarningFunc = SdifDefaultWarningFunc;
SdifExitFuncT gSdifExitFunc = SdifExit;

// The setters return the hook just installed, not the one it replaces; to restore the old one,
// save the global first. Null is accepted and means no call.
SdifExceptionFuncT SdifSetErrorFunc(SdifExceptionFuncT hook) { return gSdifErrorFunc = hook; }
SdifExceptionFuncT SdifSetWarningFunc(SdifExceptionFuncT hook) { return gSdifWarningFunc = hook; }
SdifExitFuncT SdifSetExitFunc(SdifExitFuncT hook) { return gSdifExitFunc = hook; }
void SdifEnableErrorOutput() { gSdifErrorOutputEnabled = 1; }
void SdifDisableErrorOutput() { gSdifErrorOutputEnabled = 0; }

static void writeMessage(const char *message) {
  if (!gSdifErrorOutputEnabled) return;
  FILE *out = SdifStdErr ? SdifStdErr : stderr;
  fputs(message, out);  // never used as a format
  fflush(out);
}

void SdifDefaultErrorFunc(int, int, char *message, SdifFileS *, SdifErrorS *, const char *, int) {
  writeMessage(message);
}
void SdifDefaultWarningFunc(int, int, char *message, SdifFileS *, SdifErrorS *, const char *, int) {
  writeMessage(message);
}

// Ends the process only when SDIF_STANDALONE_TOOL is defined. Otherwise it returns, and a fatal
// error comes back to the code that raised it, which must stop by itself.
void SdifExit() {
#ifdef SDIF_STANDALONE_TOOL
  std::exit(1);
#endif
}

// Fatal errors raised without a file are counted too, so comparing the count before and after a
// call also reveals a failure that left no file to ask.
uint32_t SdifFatalReportCount() { return GetSdifGlobals()->FatalReports; }
int SdifLastFatalReportTag() { return GetSdifGlobals()->LastFatalTag; }

// Returns the length the whole report needs, as snprintf does, so a result of size or more means
// the buffer holds a cut report.
size_t SdifFsPrintError(char *buffer, size_t size, SdifFileS *file, int tag, const char *text) {
  if (tag < 0 || tag >= eNumErrorTags) tag = eTagWarningUnknown;
  if (!text) text = "";
  const int level = gSdifErrMessFormat[tag].Level;
  char head[512], pos[64] = "", textFile[512] = "", frame[512] = "", matrix[512] = "", mess[1024];

  snprintf(head, sizeof head, "*Sdif* %s %d:\n  SdifFile: %s", gSdifErrorLevel[level], tag,
           file ? (file->Name ? file->Name : "") : "(no sdiffile)");
  if (file) {
    if (file->Stream) {
      long p = ftell(file->Stream);
      // Formatting refreshes file->Pos as a side effect. Where ftell fails, as on a pipe, the
      // earlier value stays. Position 64 is shown as (byte:    64=0x0040=0000100), and position 0
      // is left out.
      if (p >= 0) file->Pos = uint32_t(p);
    }
    if (file->Pos != 0)
      snprintf(pos, sizeof pos, " (byte:%6lu=0x%04lx=0%06lo)", (unsigned long)file->Pos, (unsigned long)file->Pos,
               (unsigned long)file->Pos);
    if (file->TextStream)
      snprintf(textFile, sizeof textFile, ", TextFile: %s\n", file->TextFileName ? file->TextFileName : "");
    else
      snprintf(textFile, sizeof textFile, "\n");
    if (file->CurrFramH)
      snprintf(frame, sizeof frame, "  FramH : %s   Size: 0x%04x   NbMatrix: %u   NumID: %u   Time: %g\n",
               SdifSignatureToString(file->CurrFramH->Signature), file->CurrFramH->Size, file->CurrFramH->NbMatrix,
               file->CurrFramH->NumID, file->CurrFramH->Time);
    if (file->CurrMtrxH && file->CurrMtrxH->Signature != 0)
      snprintf(matrix, sizeof matrix, "  MtrxH :   %s   DataWidth: %04x   Rows: %d   Columns: %d\n",
               SdifSignatureToString(file->CurrMtrxH->Signature), file->CurrMtrxH->DataType,
               (int)file->CurrMtrxH->NbRow, (int)file->CurrMtrxH->NbCol);
  }
  const char *format = gSdifErrMessFormat[tag].Format;
  // Without a file the mode is given as -1. For the two tags without a placeholder the caller's
  // text does not appear in the report.
  if (tag == eTagBadOpenMode || tag == eTagBadStandardFile)
    snprintf(mess, sizeof mess, format, file ? int(file->Mode) : -1, text);
  else if (tag == eTagWarningUnknown || tag == eTagNoError)
    snprintf(mess, sizeof mess, "%s", format);
  else
    snprintf(mess, sizeof mess, format, text);
  int n = snprintf(buffer, size, "%s%s%s%s%s--> %s\n", head, pos, textFile, frame, matrix, mess);
  return n < 0 ? 0 : size_t(n);
}

// Returns how many errors of this tag's level the file has had, this one included, or 0 without a
// file. An unknown tag is treated as eTagWarningUnknown.
uint32_t SdifFError(SdifFileS *file, int tag, const char *text, const char *sourceName, int sourceLine) {
  if (tag < 0 || tag >= eNumErrorTags) tag = eTagWarningUnknown;
  const int level = gSdifErrMessFormat[tag].Level;
  uint32_t result = 0;
  SdifErrorS *record = nullptr;
  // Only one of the two branches raises the counter: SdifInsertTailError does it itself when there
  // is a list. The record stays in the list, so a hook may read it but must not free it.
  if (file && file->Errors) {
    result = SdifInsertTailError(file->Errors, file->ErrorCount, tag, text ? text : "");
    record = SdifLastError(file->Errors);
  } else if (file) {
    result = ++file->ErrorCount[level];
  }
  // Noted before the hooks run, because the error hook or the exit function may never return.
  if (level == eLevelFatal) {
    GetSdifGlobals()->FatalReports++;
    GetSdifGlobals()->LastFatalTag = tag;
  }

  // Large enough for any report: the pieces hold at most 4 * 511 + 63 + 1023 = 3130 characters,
  // and the arrow and newline add 5. The buffer dies with this call, so a hook that keeps the
  // message must copy it.
  char message[4096];
  SdifFsPrintError(message, sizeof message, file, tag, text);
  switch (level) {
    case eLevelFatal:
    case eLevelError:
      if (gSdifErrorFunc) gSdifErrorFunc(tag, level, message, file, record, sourceName, sourceLine);
      // Runs after the error hook, so the report is out before the process can end.
      if (level == eLevelFatal && gSdifExitFunc) gSdifExitFunc();
      break;
    case eLevelWarning:
      if (gSdifWarningFunc) gSdifWarningFunc(tag, level, message, file, record, sourceName, sourceLine);
      break;
    // The remaining levels have no hook and are written directly.
    default:
      if (gSdifErrorOutputEnabled) fputs(message, SdifStdErr ? SdifStdErr : stderr);
      break;
  }
  return result;
}

// The text is cut at 4095 characters. It is then passed on as an argument, not as a format, so
// percent signs in it are printed as they are.
uint32_t SdifFErrorF(SdifFileS *file, int tag, const char *sourceName, int sourceLine, const char *fmt, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return SdifFError(file, tag, text, sourceName, sourceLine);
}

SdifErrorListS *SdifCreateErrorL(SdifFileS *file) {
  SdifErrorListS *list = static_cast<SdifErrorListS *>(std::malloc(sizeof(SdifErrorListS)));
  if (!list) {
    _SdifError(eTagAllocation, "ErrorL allocation");
    return nullptr;
  }
  // SdifKillError is handed over as the function that disposes of a record, which is why it takes
  // a void pointer.
  list->ErrorList = SdifCreateList(SdifKillError);
  list->File = file;
  if (!list->ErrorList) {
    std::free(list);
    return nullptr;
  }
  return list;
}

// Null is reported as a fatal error here, unlike free(), which ignores it.
void SdifKillErrorL(SdifErrorListS *list) {
  if (!list) {
    _SdifError(eTagFreeNull, "ErrorL free");
    return;
  }
  SdifKillList(list->ErrorList);
  std::free(list);
}

// Keeps its own copy of the text, so the caller's buffer may be reused at once; null is stored as
// an empty string. If the copy cannot be allocated, the half-built record is freed and null is
// returned.
SdifErrorS *SdifCreateError(int tag, int level, const char *text) {
  SdifErrorS *e = static_cast<SdifErrorS *>(std::malloc(sizeof(SdifErrorS)));
  if (!e) return nullptr;
  e->Tag = tag;
  e->Level = level;
  size_t n = std::strlen(text ? text : "");
  e->UserMess = static_cast<char *>(std::malloc(n + 1));
  if (!e->UserMess) {
    std::free(e);
    return nullptr;
  }
  std::memcpy(e->UserMess, text ? text : "", n + 1);
  return e;
}

void SdifKillError(void *record) {
  SdifErrorS *e = static_cast<SdifErrorS *>(record);
  if (!e) {
    _SdifError(eTagFreeNull, "Error free");
    return;
  }
  std::free(e->UserMess);
  std::free(e);
}

// counters is an array with one entry per level. The count goes up before the record is allocated,
// so an error is counted even when memory for its record runs out.
uint32_t SdifInsertTailError(SdifErrorListS *list, uint32_t *counters, int tag, const char *text) {
  if (tag < 0 || tag >= eNumErrorTags) tag = eTagWarningUnknown;
  const int level = gSdifErrMessFormat[tag].Level;
  uint32_t count = ++counters[level];
  SdifErrorS *e = SdifCreateError(tag, level, text);
  if (!e) {
    _SdifError(eTagAllocation, "Error allocation");
    return count;
  }
  SdifListPutTail(list->ErrorList, e);
  return count;
}

SdifErrorS *SdifLastError(SdifErrorListS *list) {
  if (!list || !list->ErrorList) return nullptr;
  return static_cast<SdifErrorS *>(SdifListGetTail(list->ErrorList));
}

// Without a record the answer is eTagNoError, so callers can compare the tag without a null check.
int SdifLastErrorTag(SdifErrorListS *list) {
  SdifErrorS *e = SdifLastError(list);
  return e ? e->Tag : eTagNoError;
}
