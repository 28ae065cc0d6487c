/*
 * Collects text in a heap buffer that grows as needed and reads it back one character at a time.
 * Appending moves SizeW and reading moves NbCharRead, so the two can be mixed on one buffer. The
 * stored text is kept terminated, which means TotalSize must stay above SizeW.
 */
#include "SdifString.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "SdifErrMess.h"

SdifStringS *SdifStringNew() {
  SdifStringS *s = static_cast<SdifStringS *>(std::malloc(sizeof(SdifStringS)));
  if (!s) {
    _SdifError(eTagAllocation, "SdifString Memory Allocation");
    return nullptr;
  }
  s->str = static_cast<char *>(std::calloc(128, 1));
  if (!s->str) {
    perror("SdifStringNew memory allocation: ");
    _SdifError(eTagAllocation, "SdifString Memory Allocation");
    std::free(s);
    return nullptr;
  }
  s->TotalSize = 128;
  s->SizeW = 0;
  s->NbCharRead = 0;
  return s;
}

void SdifStringFree(SdifStringS *s) {
  if (!s) return;
  std::free(s->str);
  std::free(s);
}

int SdifStringAppendBytes(SdifStringS *s, const char *bytes, size_t n) {
  if (s->TotalSize - s->SizeW < n + 1) {
    // Reaching this point means SizeW + n >= TotalSize, so the unsigned subtraction cannot wrap.
    // With 100 of 128 bytes used, adding 300 gives 128 + 128 + (272 / 128) * 128 = 512, enough for
    // 401.
    size_t grown = s->TotalSize + 128 + ((s->SizeW + n - s->TotalSize) / 128) * 128;
    char *p = static_cast<char *>(std::realloc(s->str, grown));
    if (!p) {
      fprintf(stderr, "No more memory available!!!\n");
      return 0;
    }
    s->str = p;
    s->TotalSize = grown;
  }
  std::memcpy(s->str + s->SizeW, bytes, n);
  s->SizeW += n;
  s->str[s->SizeW] = 0;
  return 1;
}

int SdifStringAppend(SdifStringS *s, const char *text) { return SdifStringAppendBytes(s, text, std::strlen(text)); }

int SdifStringGetC(SdifStringS *s) {
  // Callers test SdifStringIsEOS first; past the end the terminator is served.
  if (s->NbCharRead >= s->SizeW) {
    // Counting goes on past the end so that one SdifStringUngetC undoes exactly one read there
    // too.
    s->NbCharRead++;
    return 0;
  }
  // Bytes above 127 come back negative, for example 0xE9 as -23, whatever the signedness of char.
  return int(int8_t(s->str[s->NbCharRead++]));
}

int SdifStringUngetC(SdifStringS *s) {
  if (s->NbCharRead == 0) return 0;
  s->NbCharRead--;
  return 1;
}

int SdifStringIsEOS(SdifStringS *s) { return s->NbCharRead >= s->SizeW; }
