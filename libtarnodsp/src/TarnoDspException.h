#pragma once
// The one exception type of the libraries. Thrown only for impossible
// construction (an unsupported FFT size, a buffer of too many channels) and for
// unreadable or inconsistent data files; never from Process.
#include <exception>
#include <string>

namespace tarnodsp {

class TarnoDspException : public std::exception {
public:
    // Writes "TarnoDspException : <file> <line> : <message>" to the error stream
    // (flushed) as it is built, even when the exception is caught at once.
    // Not for the audio thread.
    TarnoDspException(std::string const& message, char const* file, unsigned long line);
    ~TarnoDspException() override;

    char const* what() const noexcept override;

    std::string const& GetMessage() const { return message; }
    std::string const& GetFile() const { return file; }
    unsigned long GetLine() const { return line; }

protected:
    std::string file;
    std::string message;
    unsigned long line;
};

}  // namespace tarnodsp

// Throws a TarnoDspException carrying the current source file and line.
#define TARNODSP_THROW(text) throw ::tarnodsp::TarnoDspException((text), __FILE__, __LINE__)
