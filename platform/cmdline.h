// Splitting a Windows command line into arguments. Kept free of Windows
// headers so that every host builds and tests it.
#ifndef QUENLO_CMDLINE_H
#define QUENLO_CMDLINE_H

#include <string>
#include <string_view>
#include <vector>

// True for the first byte of a two-byte character of the ANSI code page.
using TIsLeadByte = bool (*)(unsigned char Byte);

// The arguments of Line, the program name first. Bytes 1 to 32 separate
// arguments; a double quote opens a stretch, up to the next double quote or
// the end of the line, in which they do not, and the quotes themselves are
// dropped; a "" pair where an argument would start is skipped; a lead byte
// takes the byte after it along, whatever that is. The line ends at its
// length or at a NUL. A quote left open at the end gives an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view Line,
                                          TIsLeadByte IsLeadByte);

#endif  // QUENLO_CMDLINE_H
