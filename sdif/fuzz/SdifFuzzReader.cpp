// Fuzzes the binary reader: the whole conversion to text, then a walk that
// reads matrices whole and skips frames, as the HRTF loaders do.
#include "SdifFuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInit();
  const std::string &path = FuzzScratchPath(".sdif");
  if (!FuzzWriteScratch(path, data, size)) return 0;

  if (SdifFileS *f = SdifFOpen(path.c_str(), eReadFile)) {
    SdifToText(f, "/dev/null");
    SdifFClose(f);
  }
  if (SdifFileS *f = SdifFOpen(path.c_str(), eReadFile)) {
    SdifFReadGeneralHeader(f);
    SdifFReadAllASCIIChunks(f);
    bool skip = false;
    while (SdifFCurrSignature(f) != 0 && !SdifFFatalSeen(f)) {
      SdifFReadFrameHeader(f);
      if (SdifFFatalSeen(f)) break;
      if (skip) {
        SdifFSkipFrameData(f);
      } else {
        for (uint32_t m = 0; m < SdifFCurrNbMatrix(f) && !SdifFFatalSeen(f); ++m) {
          if (SdifFReadMatrixHeader(f) == 0 || SdifFFatalSeen(f)) break;
          SdifFReadMatrixData(f);
        }
      }
      skip = !skip;
      size_t n = 0;
      SdifFCleanCurrSignature(f);
      SdifFGetSignature(f, &n);
    }
    SdifFClose(f);
  }
  return 0;
}
