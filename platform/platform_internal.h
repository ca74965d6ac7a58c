// SPDX-License-Identifier: MIT
// Pieces both host layers share.
#ifndef QUENLO_PLATFORM_INTERNAL_H
#define QUENLO_PLATFORM_INTERNAL_H

#include <string>

#include "platform.h"

namespace quenlo_platform {

// The report's text for an escaped error: the class and where it was raised,
// the message ending in a full stop, then an empty line.
std::string FormatReport(const char* ClassName, const std::string& Module,
                         const void* Address, const std::string& Message);

// Runs Body and turns an escaped error into its report text (empty when
// nothing escaped).
std::string RunCatching(void (*Body)(), const std::string& Module);

}  // namespace quenlo_platform

#endif  // QUENLO_PLATFORM_INTERNAL_H
