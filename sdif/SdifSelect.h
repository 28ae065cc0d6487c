// Selections after "::" in a file name: streams (#), frames (:), matrices (/),
// columns (.), rows (_) and times (@), with the tests readers ask of them.
#ifndef SDIF_SELECT_H
#define SDIF_SELECT_H
#include "SdifGlobals.h"

// The three tables share the size sst_num + 1, one slot more than the number of selection kinds,
// so changing sst_num resizes them together and their initialisers have to follow.
extern const char *SdifSelectSeparators[sst_num + 1];
extern int SdifSelectSeparatorLen[sst_num + 1];
extern char sep_first[sst_num + 1];
extern const char *SdifSelectWhitespace;

int SdifInitSelect();
SdifSelectionS *SdifCreateSelection();
char *SdifGetFilenameAndSelection(const char *name, SdifSelectionS *selection);
int SdifInitSelection(SdifSelectionS *selection, const char *name, size_t length);
int SdifInitSelectionLists(SdifSelectionS *selection);
// Returns nothing, so a caller gets no failure report from preparing a mask, unlike the
// int-returning initialisers around it.
void SdifInitIntMask(SdifSelectIntMaskS *mask);
int SdifParseSelection(SdifSelectionS *selection, const char *text);
int SdifReplaceSelection(const char *text, SdifSelectionS *selection);
int SdifParseSignatureList(SdifListS *list, const char *text);
const char *SdifSelectFindSelection(const char *name);
const char *SdifBaseName(const char *path);
int SdifFreeSelectionLists(SdifSelectionS *selection);
int SdifFreeSelection(SdifSelectionS *selection);
// Takes void * because generic lists call their element destructor through that type, as
// SdifCreateList does with SdifKillTimePosition.
void SdifKillSelectElement(void *element);
uint32_t SdifSelectGetIntMask(SdifListS *list, SdifSelectIntMaskS *mask);

SdifListS *SdifSelectAddInt(SdifListS *list, int value);
SdifListS *SdifSelectAddSignature(SdifListS *list, SdifSignature signature);
// The text parameter is a plain char *, so a string literal or a const char * cannot be passed
// without a cast, whereas SdifSelectTestString accepts const text.
SdifListS *SdifSelectAddString(SdifListS *list, char *text);
SdifListS *SdifSelectAddReal(SdifListS *list, double value);
SdifListS *SdifSelectAddIntRange(SdifListS *list, int value, int rangeType, int range);
SdifListS *SdifSelectAddSignatureRange(SdifListS *list, SdifSignature value, int rangeType, SdifSignature range);
SdifListS *SdifSelectAddStringRange(SdifListS *list, char *value, int rangeType, char *range);
SdifListS *SdifSelectAddRealRange(SdifListS *list, double value, int rangeType, double range);
SdifListS *SdifSelectAppendList(SdifListS *destination, SdifListS *source);

// The caller supplies deflt, so a result equal to it does not by itself show whether the list held
// that value.
int SdifSelectGetFirstInt(SdifListS *list, int deflt);
double SdifSelectGetFirstReal(SdifListS *list, double deflt);
SdifSignature SdifSelectGetFirstSignature(SdifListS *list, SdifSignature deflt);
char *SdifSelectGetFirstString(SdifListS *list, char *deflt);
// The list is the only argument, so the position of a walk has to be kept outside the call. Two
// interleaved walks over one list cannot be told apart by their arguments.
SdifSignature SdifSelectGetNextSignature(SdifListS *list);
char *SdifSelectGetNextString(SdifListS *list);
int SdifSelectGetNextIntRange(SdifListS *list, SdifSelectElementIntS *range, int normalise);
int SdifSelectGetNextRealRange(SdifListS *list, SdifSelectElementRealS *range, int normalise);

// The mask is const here but writable in SdifSelectGetIntMask, so build it first and then query it
// as often as needed.
int SdifSelectTestIntMask(const SdifSelectIntMaskS *mask, uint32_t index);
int SdifFRowIsSelected(SdifFileS *file, uint32_t row);
int SdifFColumnIsSelected(SdifFileS *file, uint32_t column);
uint32_t SdifFNumStreamsSelected(SdifFileS *file);
uint32_t SdifFNumRowsSelected(SdifFileS *file);
uint32_t SdifFNumColumnsSelected(SdifFileS *file);
// Works on a single element, while SdifSelectTestInt takes a whole list. The tested x is unsigned
// although SdifSelectAddInt stores a signed int, so mind the conversion when a negative value is
// involved.
int SdifSelectTestIntRange(const SdifSelectElementS *element, uint32_t x);
int SdifSelectTestRealRange(const SdifSelectElementS *element, double x);
int SdifSelectTestInt(SdifListS *list, uint32_t x);
int SdifSelectTestReal(SdifListS *list, double x);
int SdifSelectTestSignature(SdifListS *list, SdifSignature signature);
int SdifSelectTestString(SdifListS *list, const char *text);
int SdifFCurrFrameIsSelected(SdifFileS *file);
// Needs only a header and a selection, so it can be called without an open file, unlike
// SdifFCurrFrameIsSelected.
int SdifFrameIsSelected(const SdifFrameHeaderS *header, SdifSelectionS *selection);
int SdifFCurrMatrixIsSelected(SdifFileS *file);
int SdifMatrixIsSelected(const SdifMatrixHeaderS *header, SdifSelectionS *selection);
void SdifPrintSelection(FILE *stream, SdifSelectionS *selection, int flags);
#endif
