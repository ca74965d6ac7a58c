// SPDX-License-Identifier: MIT
// Names as Windows keeps them, in UTF-16, and the 8-bit strings the rest of
// the program passes around. Free of Windows headers so that every host
// builds and tests them.
#ifndef QUENLO_WIDE_H
#define QUENLO_WIDE_H

#include <string>
#include <string_view>

// UTF-8, stretched (as WTF-8) to carry what UTF-16 names may hold and UTF-8
// may not: a surrogate without its partner becomes the three bytes its code
// would have. Wtf8ToUtf16 gives back exactly the units Utf16ToWtf8 was given.
std::string Utf16ToWtf8(std::u16string_view Units);

// A byte that begins no valid sequence becomes U+FFFD, and decoding goes on
// with the byte after it.
std::u16string Wtf8ToUtf16(std::string_view Bytes);

// The \\?\ form of an absolute path as GetFullPathNameW returns it, which
// Windows opens without the MAX_PATH limit and without reinterpreting it:
// C:\x becomes \\?\C:\x and \\server\share\x becomes \\?\UNC\server\share\x.
// Paths already in a verbatim or device form (\\?\, \\.\, \??\) and any other
// shape come back unchanged.
std::u16string VerbatimPath(std::u16string_view FullPath);

// Path, a name in VerbatimPath's form, with Sysnative right under the
// Windows folder turned into the System32 it stands for. Sysnative is no
// folder but WoW64's way past its redirection, so with the redirection off it
// would name nothing. Letters are compared case aside (ASCII ones only).
std::u16string SysnativeAsSystem32(std::u16string_view Path,
                                   std::u16string_view WindowsFolder);

bool HasWildcard(std::u16string_view Name);

// Whether all of Name matches Pattern, in which * stands for any run of
// characters and ? for exactly one; a surrogate pair is one character. Case
// counts: fold both beforehand where it should not.
bool WildcardMatch(std::u16string_view Pattern, std::u16string_view Name);

// WildcardMatch as cmd.exe users know it: a pattern ending in ".*" also
// matches names without an extension, so *.* means every file and x.* takes
// x itself.
bool FileNameMatch(std::u16string_view Pattern, std::u16string_view Name);

#endif  // QUENLO_WIDE_H
