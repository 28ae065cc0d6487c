// Numbered error reporting with replaceable hooks. A fatal report never ends a
// host process: only the tool's build of the library exits from SdifExit.
#ifndef SDIF_ERRMESS_H
#define SDIF_ERRMESS_H
#include "SdifGlobals.h"

struct SdifErrMessFormatS {
  int32_t Tag;
  int32_t Level;
  const char *Format;
};

extern const SdifErrMessFormatS gSdifErrMessFormat[eNumErrorTags];
extern const char *gSdifErrorLevel[eNumLevels];
extern FILE *SdifStdErr;
extern int gSdifErrorOutputEnabled;
extern SdifExceptionFuncT gSdifErrorFunc;
extern SdifExceptionFuncT gSdifWarningFunc;
extern SdifExitFuncT gSdifExitFunc;

// Records (when a file is given), counts, composes and routes one report.
uint32_t SdifFError(SdifFileS *file, int tag, const char *text, const char *sourceName, int sourceLine);
// printf-style front end: the text is built from fmt; input never becomes a format.
uint32_t SdifFErrorF(SdifFileS *file, int tag, const char *sourceName, int sourceLine, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
#define _SdifFError(f, t, x) SdifFError((f), (t), (x), __FILE__, __LINE__)
#define _SdifError(t, x) SdifFError(nullptr, (t), (x), __FILE__, __LINE__)
#define _SdifFErrorF(f, t, ...) SdifFErrorF((f), (t), __FILE__, __LINE__, __VA_ARGS__)

size_t SdifFsPrintError(char *buffer, size_t size, SdifFileS *file, int tag, const char *text);

SdifExceptionFuncT SdifSetErrorFunc(SdifExceptionFuncT hook);
SdifExceptionFuncT SdifSetWarningFunc(SdifExceptionFuncT hook);
SdifExitFuncT SdifSetExitFunc(SdifExitFuncT hook);
void SdifEnableErrorOutput();
void SdifDisableErrorOutput();
void SdifDefaultErrorFunc(int tag, int level, char *message, SdifFileS *file, SdifErrorS *error, const char *src,
                          int line);
void SdifDefaultWarningFunc(int tag, int level, char *message, SdifFileS *file, SdifErrorS *error, const char *src,
                            int line);
// Ends the process with status 1 in the tool's build; in the library build used
// inside a host it only returns (the failing operation reports its failure).
void SdifExit();

// Number of fatal reports made by the calling thread so far; operations compare
// it before and after a step to stop after a fatal report made without a file.
uint32_t SdifFatalReportCount();
// Tag of this thread's last fatal report (with or without a file).
int SdifLastFatalReportTag();

SdifErrorListS *SdifCreateErrorL(SdifFileS *file);
void SdifKillErrorL(SdifErrorListS *list);
SdifErrorS *SdifCreateError(int tag, int level, const char *text);
void SdifKillError(void *record);
uint32_t SdifInsertTailError(SdifErrorListS *list, uint32_t *counters, int tag, const char *text);
SdifErrorS *SdifLastError(SdifErrorListS *list);
int SdifLastErrorTag(SdifErrorListS *list);
#endif
