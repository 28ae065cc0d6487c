// Shared helpers of the SDIF tests: one library set-up per process, captured
// error reports, fixture bytes and temporary files.
#ifndef SDIF_TEST_SUPPORT_H
#define SDIF_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "SdifFile.h"

namespace sdiftest {

// Reports seen while a Capture is alive (tags in order, messages joined).
struct Capture {
  static inline std::vector<int> tags;
  static inline std::string messages;
  SdifExceptionFuncT oldError, oldWarning;
  Capture() {
    tags.clear();
    messages.clear();
    oldError = SdifSetErrorFunc(hook);
    oldWarning = SdifSetWarningFunc(hook);
  }
  ~Capture() {
    SdifSetErrorFunc(oldError);
    SdifSetWarningFunc(oldWarning);
  }
  static void hook(int tag, int, char *message, SdifFileS *, SdifErrorS *, const char *, int) {
    tags.push_back(tag);
    messages += message;
  }
  static bool saw(int tag) {
    for (int t : tags)
      if (t == tag) return true;
    return false;
  }
};

inline std::string Fixture(const std::string &name) { return "fixtures/" + name; }

inline std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file holding the given bytes in a scratch folder of its own, removed with the object.
struct TempFile {
  vorntest::ScratchFolder folder;
  std::string path;
  explicit TempFile(const std::string &bytes = "", const char *suffix = ".sdif")
      : path(folder.Path(std::string("file") + suffix)) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

// Big-endian packing for hand-built byte sequences.
inline std::string U32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline std::string F64(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return U32(uint32_t(v >> 32)) + U32(uint32_t(v));
}
inline std::string F32(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return U32(v);
}
inline std::string GeneralHeader(uint32_t version = 3) { return "SDIF" + U32(8) + U32(version) + U32(1); }
inline std::string FrameHeader(const char *sig, uint32_t size, double time, uint32_t stream, uint32_t nbMatrix) {
  return std::string(sig, 4) + U32(size) + F64(time) + U32(stream) + U32(nbMatrix);
}
inline std::string MatrixHeader(const char *sig, uint32_t type, uint32_t rows, uint32_t cols) {
  return std::string(sig, 4) + U32(type) + U32(rows) + U32(cols);
}

// Opens a file with the reader, runs the first steps of the reading order.
inline SdifFileS *OpenAndReadHeaders(const std::string &path) {
  SdifFileS *f = SdifFOpen(path.c_str(), eReadFile);
  if (f) {
    SdifFReadGeneralHeader(f);
    SdifFReadAllASCIIChunks(f);
  }
  return f;
}

}  // namespace sdiftest
#endif
