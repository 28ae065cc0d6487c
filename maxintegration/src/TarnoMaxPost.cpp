/*
 * Formats atoms and plain numbers as text for the Max window and sends mixed argument lists to an
 * outlet. The three post functions share atomarray2string and differ just in severity, and the
 * array versions wrap their numbers in atoms so that they print through the same path.
 */
#include "maxintegration/TarnoMaxPost.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tarnomax {

// Puts a space after each value, the last one included: the long 1, the float 2.5 and the symbol
// foo give "1 2.500000 foo ". Atoms of other types leave no trace in the text.
void atomarray2string(unsigned long argc, atom* argv, std::string& text)
{
    text.clear();
    if (argc == 0 || !argv) return;
    char number[64];
    for (unsigned long i = 0; i < argc; ++i) {
        switch (atom_gettype(&argv[i])) {
        case A_LONG:
            std::snprintf(number, sizeof number, "%ld ", static_cast<long>(atom_getlong(&argv[i])));
            text += number;
            break;
        case A_FLOAT:
            // Narrowed to float first, so the text shows single precision: 16777217.0 prints as
            // 16777216.000000.
            std::snprintf(number, sizeof number, "%f ", static_cast<double>(static_cast<float>(atom_getfloat(&argv[i]))));
            text += number;
            break;
        case A_SYM:
            text += atom_getsym(&argv[i])->s_name;
            text += ' ';
            break;
        default:
            break;
        }
    }
}

void post_message(object* x, unsigned long argc, atom* argv, char const* text)
{
    std::string values;
    atomarray2string(argc, argv, values);
    object_post(x, "%s : %s", text ? text : "", values.c_str());
}

void post_warning_message(object* x, unsigned long argc, atom* argv, char const* text)
{
    std::string values;
    atomarray2string(argc, argv, values);
    object_warn(x, "%s : %s", text ? text : "", values.c_str());
}

void post_error_message(object* x, unsigned long argc, atom* argv, char const* text)
{
    std::string values;
    atomarray2string(argc, argv, values);
    object_error(x, "%s : %s", text ? text : "", values.c_str());
}

void post_float_array(object* x, float* values, unsigned int count, char const* label)
{
    std::vector<atom> atoms(count);
    for (unsigned int i = 0; i < count; ++i) atom_setfloat(&atoms[i], values[i]);
    post_message(x, count, atoms.data(), label);
}

void post_double_array(object* x, double* values, unsigned int count, char const* label)
{
    std::vector<atom> atoms(count);
    for (unsigned int i = 0; i < count; ++i) atom_setfloat(&atoms[i], static_cast<float>(values[i]));
    post_message(x, count, atoms.data(), label);
}

char const* float2string(float value, std::string& text)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    text = buffer;
    return text.c_str();
}

// Builds one atom per count, with the format letter at the same index choosing the type. A missing
// or unknown letter yields 0 and consumes no argument, so "i?f" with count 3 takes just two
// variadic arguments.
void outlet_anything_formatted(void* outlet, symbol* selector, char const* format, unsigned int count, ...)
{
    // outlet_anything takes its count as a short, whose largest value is 32767.
    if (count > 32767) return;
    std::vector<atom> atoms(count);
    const size_t letters = format ? std::strlen(format) : 0;
    va_list args;
    va_start(args, count);
    for (unsigned int i = 0; i < count; ++i) {
        const char letter = i < letters ? format[i] : '\0';
        switch (letter) {
        case 'i':
        // Reads a full long, so callers must pass a long and not an int.
        case 'l': atom_setlong(&atoms[i], va_arg(args, long)); break;
        // A float passed through "..." arrives as a double.
        case 'f': atom_setfloat(&atoms[i], static_cast<float>(va_arg(args, double))); break;
        case 's': atom_setsym(&atoms[i], va_arg(args, symbol*)); break;
        default: atom_setlong(&atoms[i], 0); break;
        }
    }
    va_end(args);
    outlet_anything(outlet, selector, static_cast<short>(count), atoms.data());
}

}  // namespace tarnomax
