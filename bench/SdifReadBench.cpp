// Read throughput of a generated 50 MB SDIF file, frame by frame (rows, whole
// matrices, skipping), and the text conversion that tessal runs on it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ScratchFolder.h"
#include "SdifFile.h"

namespace {
// Two kinds of SDIF file are built byte by byte in scratch folders and then read through the SDIF
// library: one large file of equal matrix frames, and small ones whose text chunks hold long
// tables. The integer writers emit the highest byte first, whatever the machine's own order, and
// both builders rely on them. Files are made outside the timed loops, and each timed pass opens,
// reads and closes its file anew.
void put32(std::string &s, uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}
void put64(std::string &s, uint64_t v) {
  put32(s, uint32_t(v >> 32));
  put32(s, uint32_t(v));
}

// 1TRC frames of one 64 x 4 Float4 matrix, packed by hand (big-endian).
const std::string &BenchFile() {
  // Filled on the first call and returned from then on, so the benchmarks share one file and only
  // the first to run waits for it to be written.
  static std::string path;
  if (!path.empty()) return path;
  static const vorntest::ScratchFolder folder;  // removed at exit
  path = folder.Path("bench.sdif");
  std::string frame;
  const uint32_t rows = 64, cols = 4;
  FILE *f = std::fopen(path.c_str(), "wb");
  std::string head = "SDIF";
  put32(head, 8);
  put32(head, 3);
  put32(head, 1);
  std::fwrite(head.data(), 1, head.size(), f);
  size_t total = head.size();
  // A frame takes 1064 bytes, so the loop stops after 46993 frames, at 50000568 bytes.
  for (uint32_t i = 0; total < 50u * 1000 * 1000; ++i) {
    frame.clear();
    frame += "1TRC";
    // The bytes after this field: 16 for time, stream and matrix count, 16 for the matrix header
    // and 1024 of data, 1056 in all. That is a multiple of 8, so no padding is written.
    put32(frame, 16 + 16 + rows * cols * 4);
    double t = i * 0.01;
    uint64_t tb;
    // Copies the bit pattern of the double into an integer so that put64 can set its byte order;
    // the floats below go the same way.
    std::memcpy(&tb, &t, 8);
    put64(frame, tb);
    put32(frame, 1);
    put32(frame, 1);
    frame += "1TRC";
    put32(frame, 0x0004);
    put32(frame, rows);
    put32(frame, cols);
    for (uint32_t v = 0; v < rows * cols; ++v) {
      float x = float(v) * 0.5f;
      uint32_t b;
      std::memcpy(&b, &x, 4);
      put32(frame, b);
    }
    std::fwrite(frame.data(), 1, frame.size(), f);
    total += frame.size();
  }
  std::fclose(f);
  return path;
}

enum Mode { kRows, kWhole, kSkip };

void ReadFile(benchmark::State &state, Mode mode) {
  SdifGenInitCond("");
  const std::string &path = BenchFile();
  size_t bytes = 0;
  for (auto _ : state) {
    SdifFileS *f = SdifFOpen(path.c_str(), eReadFile);
    size_t n = SdifFReadGeneralHeader(f) + SdifFReadAllASCIIChunks(f);
    double sum = 0;
    // The signature is read ahead of its frame: each pass starts with one already waiting and ends
    // by fetching the next, whose bytes are added to n.
    while (SdifFCurrSignature(f) && !SdifFFatalSeen(f)) {
      n += SdifFReadFrameHeader(f);
      if (mode == kSkip) {
        n += SdifFSkipFrameData(f);
      } else {
        for (uint32_t m = 0; m < SdifFCurrNbMatrix(f); ++m) {
          // Counts this matrix's bytes alone, header included, because the padding in row mode is
          // worked out from that count.
          size_t matrix = SdifFReadMatrixHeader(f);
          if (mode == kRows) {
            for (uint32_t r = 0; r < SdifFCurrNbRow(f); ++r) {
              matrix += SdifFReadOneRow(f);
              sum += SdifFCurrOneRowCol(f, 1);
            }
            // Reading row by row leaves the padding to the caller, and it has to be consumed
            // before the next header is read.
            matrix += SdifFReadPadding(f, SdifFPaddingCalculate(f->Stream, matrix));
          } else {
            matrix += SdifFReadMatrixData(f);
            sum += SdifMatrixDataGetValue(SdifFCurrMatrixData(f), 1, 1);
          }
          n += matrix;
        }
      }
      SdifFCleanCurrSignature(f);
      SdifFGetSignature(f, &n);
    }
    // Keeps the values read in use, so the compiler can't drop the work of fetching them.
    benchmark::DoNotOptimize(sum);
    SdifFClose(f);
    bytes += n;
  }
  state.SetBytesProcessed(int64_t(bytes));
}

void BM_SdifReadRows(benchmark::State &s) { ReadFile(s, kRows); }
void BM_SdifReadWholeMatrices(benchmark::State &s) { ReadFile(s, kWhole); }
void BM_SdifSkipFrames(benchmark::State &s) { ReadFile(s, kSkip); }

// What tessal does with the file: the whole conversion to text.
void BM_SdifToTextLikeTessal(benchmark::State &state) {
  SdifGenInitCond("");
  const std::string &path = BenchFile();
  size_t bytes = 0;
  for (auto _ : state) {
    SdifFileS *f = SdifFOpen(path.c_str(), eReadFile);
    // The text goes to the null device, so no disk writing is timed.
    bytes += SdifToText(f, "/dev/null");
    SdifFClose(f);
  }
  state.SetBytesProcessed(int64_t(bytes));
}

// Reading the ASCII chunks of a file whose stream-ID and name-value chunks hold
// state.range(0) entries each, as does a matrix type's column list and a frame
// type's component list: the lookups that keep names and IDs unique must not
// grow with the table.
std::string TextChunk(const char *sig, const std::string &text) {
  // The text gets a closing zero byte and is then filled to a multiple of 8: 10 characters become
  // 11 bytes, then 16. The outer % 8 prevents 8 needless bytes when the length already fits.
  std::string t = text + '\0';
  t += std::string((8 - t.size() % 8) % 8, '\0');
  std::string c = sig;
  put32(c, uint32_t(16 + 16 + t.size()));
  put64(c, 0);
  put32(c, 0xFFFFFFFD);
  put32(c, 1);
  c += sig;
  put32(c, 0x0301);
  // Counts the closing zero but not the padding, unlike the frame size above, which includes both.
  put32(c, uint32_t(text.size() + 1));
  put32(c, 1);
  return c + t;
}

void BM_SdifReadLargeTables(benchmark::State &state) {
  SdifGenInitCond("");
  static const vorntest::ScratchFolder folder;
  // The entry count is part of the name, so each table size has its own file in the shared folder.
  const std::string path = folder.Path("tables" + std::to_string(state.range(0)) + ".sdif");
  std::string ids, names, columns, matrixTypes, components, head = "SDIF";
  for (int64_t i = 0; i < state.range(0); ++i) {
    ids += " " + std::to_string(i) + " s:t;\n";
    names += "n" + std::to_string(i) + "\tv\n";
    columns += (i ? ", c" : "c") + std::to_string(i);
    // Writes i as three base-26 letters after Q: 1000 gives QBMM. Signatures repeat from 26 * 26 *
    // 26 = 17576 entries on, so that is the largest argument that keeps them unique.
    const std::string sig = {'Q', char('A' + i / 676 % 26), char('A' + i / 26 % 26), char('A' + i % 26)};
    matrixTypes += "1MTD " + sig + " {a}\n";
    components += sig + " k" + std::to_string(i) + "; ";
  }
  // The matrix types come before the frame type whose components refer to them.
  const std::string types =
      "1MTD XMAT {" + columns + "}\n" + matrixTypes + "1FTD XFRM {" + components + "}\n";
  put32(head, 8);
  put32(head, 3);
  put32(head, 1);
  const std::string bytes = head + TextChunk("1IDS", ids) + TextChunk("1NVT", names) + TextChunk("1TYP", types);
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  for (auto _ : state) {
    SdifFileS *file = SdifFOpen(path.c_str(), eReadFile);
    benchmark::DoNotOptimize(SdifFReadGeneralHeader(file) + SdifFReadAllASCIIChunks(file));
    SdifFClose(file);
  }
  // The 4 stands for the four lists described above: stream IDs, name-value pairs, columns and
  // components.
  state.SetItemsProcessed(int64_t(state.iterations()) * 4 * state.range(0));
}
}  // namespace

BENCHMARK(BM_SdifReadLargeTables)->Arg(1000)->Arg(17576)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdifReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdifReadWholeMatrices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdifSkipFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdifToTextLikeTessal)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
