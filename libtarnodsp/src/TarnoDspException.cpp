/*
 * Builds the exception object: a null file name is stored as an empty string, and the text what()
 * returns lives only as long as the object.
 */
#include "TarnoDspException.h"

#include <iostream>

namespace tarnodsp {

TarnoDspException::TarnoDspException(std::string const& message_, char const* file_, unsigned long line_)
    : file(file_ ? file_ : ""), message(message_), line(line_)
{
    std::cerr << "TarnoDspException : " << file << " " << line << " : " << message << std::endl;
}

TarnoDspException::~TarnoDspException() = default;

char const* TarnoDspException::what() const noexcept
{
    return message.c_str();
}

}  // namespace tarnodsp
