// SPDX-License-Identifier: MIT
// How the programs print a name: one rule for every line and message that
// shows a file name or an argument. Free of host headers, so that every host
// builds and tests both forms.
#ifndef QUENLO_NAMES_H
#define QUENLO_NAMES_H

#include <string>
#include <string_view>

// Windows: the backslash separates folders and plain names hold it.
enum class TNameForm { Posix, Windows };

#if defined(_WIN32)
inline constexpr TNameForm HostNameForm = TNameForm::Windows;
#else
inline constexpr TNameForm HostNameForm = TNameForm::Posix;
#endif

// Name as printed. It is printed as it is unless it holds a control
// character (a byte 00 to 1F or 7F; U+0080 to U+009F, the bytes C2 80 to
// C2 9F; U+2028 or U+2029, E2 80 A8 and E2 80 A9) or a backslash that a
// reader could take for an escape: in the POSIX form any backslash, in the
// Windows form one at its start. Then it is escaped: a backslash, then the
// name with each backslash doubled, line feed as \n, carriage return as \r,
// tab as \t, and each byte of any other control character as \xHH (upper-case
// hex). Every other byte, including one that is not part of valid UTF-8,
// stays as it is.
//
// So a printed name that starts with a backslash is escaped and decodes to
// exactly one name, and one that does not is the name itself; and no printed
// name holds a control character or a line break of any kind.
std::string PrintedName(std::string_view Name, TNameForm Form);

#endif  // QUENLO_NAMES_H
