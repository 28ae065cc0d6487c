/*
 * Answers questions about a file given by name, reading only as far as needed and closing it
 * again. The frame search starts from file->CurrSignature, so the general header and then the
 * first signature must be read before SdifCheckNextFrame is called; both functions that search by
 * name do so in that order.
 */
#include "SdifCheck.h"

#include "SdifFile.h"

int SdifCheckFileFormat(const char *name) {
  // The switch is global, so every return below has to turn output on again.
  SdifDisableErrorOutput();
  SdifFileS *file = SdifFOpen(name, eReadFile);
  if (!file) {
    SdifEnableErrorOutput();
    return 0;
  }
  size_t count = 0;
  SdifFGetSignature(file, &count);
  // Copied out before SdifFClose, after which file must not be touched.
  SdifSignature sig = file->CurrSignature;
  SdifFClose(file);
  SdifEnableErrorOutput();
  return sig == eSDIF ? 1 : 0;
}

SdifSignature SdifCheckNextFrame(SdifFileS *file, SdifSignatureTabS *signatures, int *index) {
  int found = -1;
  while (file->CurrSignature != 0 && found == -1 && !SdifFFatalSeen(file)) {
    SdifFReadFrameHeader(file);
    if (SdifFFatalSeen(file)) break;
    if (SdifFCurrFrameIsSelected(file)) found = SdifFindInSignatureTab(signatures, file->CurrFramH->Signature);
    // The data is skipped even for the matching frame and the next signature is read, so a second
    // call carries on after the match.
    SdifFSkipFrameData(file);
    size_t count = 0;
    SdifFCleanCurrSignature(file);
    SdifFGetSignature(file, &count);
  }
  if (index) *index = found;
  return SdifGetFromSignatureTab(signatures, found);
}

SdifSignature SdifCheckFileFramesTab(const char *name, SdifSignatureTabS *signatures) {
  SdifFileS *file = SdifFOpen(name, eReadFile);
  if (!file) return 0;
  SdifSignature result = 0;
  if (SdifFReadGeneralHeader(file) && !SdifFFatalSeen(file)) {
    size_t count = 0;
    SdifFGetSignature(file, &count);
    result = SdifCheckNextFrame(file, signatures, nullptr);
  }
  SdifFClose(file);
  return result;
}

int SdifCheckFileFramesIndex(const char *name, const SdifSignature *signatures) {
  // The array ends at the first 0 signature. An empty one still gets a table with room for one
  // entry.
  uint32_t n = 0;
  while (signatures[n]) ++n;
  SdifSignatureTabS *table = SdifCreateSignatureTab(n ? n : 1);
  if (!table) return -1;
  for (uint32_t i = 0; i < n; ++i) SdifAddToSignatureTab(table, signatures[i]);
  int index = -1;
  SdifFileS *file = SdifFOpen(name, eReadFile);
  if (file) {
    if (SdifFReadGeneralHeader(file) && !SdifFFatalSeen(file)) {
      size_t count = 0;
      SdifFGetSignature(file, &count);
      SdifCheckNextFrame(file, table, &index);
    }
    SdifFClose(file);
  }
  SdifKillSignatureTab(table);
  return index;
}
