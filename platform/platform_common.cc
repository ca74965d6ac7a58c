// SPDX-License-Identifier: MIT
#include <cinttypes>
#include <cstdio>
#include <new>

#include "names.h"
#include "platform_internal.h"

#if defined(__GNUC__)
#define QUENLO_CALLER() __builtin_extract_return_addr(__builtin_return_address(0))
#else
#define QUENLO_CALLER() nullptr
#endif

std::string InOutErrorText(int Code) {
  switch (Code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(Code);
  }
}

std::string PrintedName(std::string_view Name) { return PrintedName(Name, HostNameForm); }

std::string QuotedPath(const std::string& Path) {
  // Appended one by one: GCC 12 warns (-Wrestrict) about a literal + temporary.
  std::string Text = "\"";
  Text += PrintedName(Path);
  Text += '"';
  return Text;
}

// Not inlined, so that the return address is the raiser's.
[[noreturn]] __attribute__((noinline)) void RaiseInOutError(int Code) {
  throw EError("EInOutError", InOutErrorText(Code), QUENLO_CALLER());
}

[[noreturn]] __attribute__((noinline)) void RaiseOsError(
    const std::string& Context, int OsError, bool WithReason) {
  std::string Message = Context;
  if (OsError != 0 && WithReason) Message += ": " + OsErrorText(OsError);
  throw EError("EOSError", Message, QUENLO_CALLER(), OsError);
}

namespace quenlo_platform {

#if defined(_WIN32)
constexpr const char* LineEnd = "\r\n";
#else
constexpr const char* LineEnd = "\n";
#endif

std::string FormatReport(const char* ClassName, const std::string& Module,
                         const void* Address, const std::string& Message) {
  char Head[64];
  std::snprintf(Head, sizeof Head, "%0*" PRIXPTR,
                static_cast<int>(2 * sizeof(void*)),
                reinterpret_cast<uintptr_t>(Address));
  std::string Text = std::string("Exception ") + ClassName + " in module " +
                     PrintedName(Module) + " at " + Head + "." + LineEnd + Message;
  if (Message.empty() || Message.back() != '.') Text += '.';
  Text += LineEnd;
  Text += LineEnd;
  return Text;
}

std::string RunCatching(void (*Body)(), const std::string& Module) {
  try {
    Body();
    return {};
  } catch (const EError& Error) {
    return FormatReport(Error.ClassName(), Module, Error.Address(),
                        Error.what());
  } catch (const std::bad_alloc&) {
    return FormatReport("EOutOfMemory", Module, nullptr, "Out of memory");
  } catch (const std::exception& Error) {
    return FormatReport("Exception", Module, nullptr, Error.what());
  }
}

}  // namespace quenlo_platform
