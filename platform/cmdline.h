// SPDX-License-Identifier: MIT
// Splitting a Windows command line into arguments. Kept free of Windows
// headers so that every host builds and tests it.
#ifndef QUENLO_CMDLINE_H
#define QUENLO_CMDLINE_H

#include <string>
#include <string_view>
#include <vector>

// The arguments of Line, the program name first, split on UTF-16 code
// units. Units 1 to 32 separate arguments; a double quote opens a stretch,
// up to the next double quote or the end of the line, in which they do not,
// and the quotes themselves are dropped; a "" pair where an argument would
// start is skipped. Every other unit, whatever character it is part of, is
// taken as it is. The line ends at its length or at a NUL. A quote left open
// at the end gives an empty argument.
std::vector<std::u16string> SplitCommandLine(std::u16string_view Line);

#endif  // QUENLO_CMDLINE_H
