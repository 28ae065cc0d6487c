// Shared set-up of the SDIF fuzz targets: one library initialisation and a
// scratch file in a private folder (the reader works on named files).
#ifndef SDIF_FUZZ_COMMON_H
#define SDIF_FUZZ_COMMON_H
#include <cstdio>
#include <string>

#include "ScratchFolder.h"
#include "SdifFile.h"

// In a private folder, removed when the fuzzer exits.
inline const std::string &FuzzScratchPath(const char *suffix) {
  static const vorntest::ScratchFolder folder;
  static const std::string path = folder.Path(std::string("input") + suffix);
  return path;
}

inline void FuzzInit() {
  static bool done = false;
  if (done) return;
  done = true;
  SdifGenInitCond("");
  SdifDisableErrorOutput();  // messages would only slow the run down
}

inline bool FuzzWriteScratch(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  return ok;
}
#endif
