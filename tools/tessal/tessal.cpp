// tessal: prints an SDIF file as text.
//
//   tessal [-e errfile] [-t typesfile] [-i infile] [-o outfile] [infile [outfile]]
//
// Exit status: 1 on a usage error, a fatal library error, or when the input
// recorded any error or warning, or when the text could not be written; 0
// otherwise (also when the input is missing).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "SdifFile.h"

// A standard stream started closed would hand its number to the next file
// opened (the error file, the output), and the text form or the messages would
// land in that file. Holding the number on /dev/null, read-only, keeps the
// files apart; writes to it still fail, so a closed stdout is still reported.
static void holdClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int held = open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
      }
    }
}

static void usage() {
  fprintf(SdifStdErr, "\ntessal, %s\n\n", SDIF_RELEASE);
  SdifPrintVersion();
  fprintf(SdifStdErr, "\n");
  fprintf(SdifStdErr, "            Usage: tessal [options] infile [outfile (default is \"stdout\")]\n");
  fprintf(SdifStdErr, "            options:\n");
  fprintf(SdifStdErr, "            -e <file>:   error file (default is \"stderr\")\n");
  fprintf(SdifStdErr, "            -t <file>:   sdif types file (default is env SDIFTYPES\n");
  fprintf(SdifStdErr, "\t\tor \"SdifTypes.STYP\" in current dir)\n");
}

static bool isStandardName(const char *name) {
  return name[0] == 0 || std::strcmp(name, "-") == 0 || std::strcmp(name, "stdin") == 0 ||
         std::strcmp(name, "stdout") == 0 || std::strcmp(name, "stderr") == 0;
}

// The file part of an input name, without its selection.
static std::string fileOf(const char *name) {
  std::string text(name);
  size_t at = text.rfind("::");
  return at == std::string::npos ? text : text.substr(0, at);
}

// True when both paths reach one existing regular file (./name, a link).
static bool sameRegularFile(const char *a, const char *b) {
  struct stat sa {}, sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The error file is created as soon as -e is met: named like the input, the
// types file or the output, that would empty it before it is read or mix the
// messages into the text form. The names those end up with are found first.
static const char *errorFileClash(int argc, char **argv, const char *errorName) {
  const char *input = nullptr, *output = nullptr, *types = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (arg[0] != '-' || arg[1] == 0) {
      (input ? output : input) = arg;
      continue;
    }
    const char *value = arg[2] ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
    if (!value) break;
    if (arg[1] == 'i') input = value;
    if (arg[1] == 'o') output = value;
    if (arg[1] == 't') types = value;
  }
  if (input && !isStandardName(input) && sameRegularFile(errorName, fileOf(input).c_str())) return "input";
  if (types && sameRegularFile(errorName, types)) return "types";
  if (output && !isStandardName(output) &&
      (std::strcmp(errorName, output) == 0 || sameRegularFile(errorName, output)))
    return "output";
  return nullptr;
}

int main(int argc, char **argv) {
  holdClosedStandardStreams();
  SdifStdErr = stderr;
  const char *input = nullptr;
  const char *output = nullptr;
  const char *types = nullptr;
  FILE *errorFile = nullptr;

  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (arg[0] != '-' || arg[1] == 0) {
      if (i < argc - 2) {
        usage();
        return 1;
      }
      if (!input)
        input = arg;
      else
        output = arg;
      continue;
    }
    const char letter = arg[1];
    const char *value = arg + 2;
    if (*value == 0) {
      if (i + 1 >= argc) {
        usage();
        return 1;
      }
      value = argv[++i];
    }
    switch (letter) {
      case 'e': {
        if (const char *clash = errorFileClash(argc, argv, value)) {
          fprintf(SdifStdErr, "tessal: the error file \"%s\" is the %s file\n", value, clash);
          if (errorFile) std::fclose(errorFile);
          return 1;
        }
        FILE *f = std::fopen(value, "w");
        if (!f) {
          // Keep reporting to the stream that exists rather than to none.
          fprintf(SdifStdErr, "tessal: cannot create the error file \"%s\"\n", value);
          return 1;
        }
        if (errorFile) std::fclose(errorFile);
        errorFile = f;
        SdifStdErr = f;
        break;
      }
      case 'i': input = value; break;
      case 'o': output = value; break;
      case 't': types = value; break;
      default:
        usage();
        if (errorFile) std::fclose(errorFile);
        return 1;
    }
  }
  if (!input) input = "stdin";
  if (!output) output = "stdout";

  SdifGenInit(types ? types : "");
  size_t bytes = 0;
  int status = 0;
  // Written over, the types file just read would be lost.
  const char *typesRead = types ? types : "SdifTypes.STYP";
  if (!isStandardName(output) && sameRegularFile(output, typesRead)) {
    fprintf(SdifStdErr, "tessal: the output \"%s\" is the types file\n", output);
    status = 1;
  } else if (SdifFileS *file = SdifFOpen(input, eReadFile)) {
    bytes = SdifToText(file, output);
    status = SdifFLastError(file) ? 1 : 0;
    // A full disk or a closed pipe must not pass for a complete dump.
    if (file->TextStream && (std::fflush(file->TextStream) != 0 || std::ferror(file->TextStream))) {
      fprintf(SdifStdErr, "tessal: cannot write the text form to \"%s\"\n", output);
      status = 1;
    }
    SdifFClose(file);
  }
  fprintf(SdifStdErr, "%16.1ld bytes have been read from \"%s\".\n", long(bytes), input);
  SdifGenKill();
  fflush(stdout);
  if (errorFile) std::fclose(errorFile);
  return status;
}
