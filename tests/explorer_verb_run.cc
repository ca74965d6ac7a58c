// SPDX-License-Identifier: MIT
// explorer_verb_run FOLDER VERB: starts the verb whose key is VERB (each
// package has its own: quenlo.check, quenlo.check.x86) the way Explorer
// does, on a file whose name cmd would take apart. Reads the verb's
// command line from the registry (the 64-bit view, Explorer's), puts the
// file's path in for %1 and runs it with CreateProcessW, its output in a
// file; the file, first sealed and then damaged, must get exactly its own
// line and exit code. Built and run by tools/test-msi-explorer.sh after an
// install; prints what it saw and exits 0 when all held.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

#include "wide.h"

namespace {

// The program's lines are UTF-8 of the names Windows gives as UTF-16.
std::string Utf8(const std::wstring& Text) {
  return Utf16ToWtf8({reinterpret_cast<const char16_t*>(Text.data()), Text.size()});
}

bool Failed = false;

void Expect(bool Held, const std::string& What) {
  std::printf("%s: %s\n", Held ? "ok" : "FAILED", What.c_str());
  if (!Held) Failed = true;
}

std::wstring VerbCommand(const std::wstring& Verb) {
  const std::wstring Path = L"Software\\Classes\\*\\shell\\" + Verb + L"\\command";
  HKEY Key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    &Key) != ERROR_SUCCESS)
    return {};
  wchar_t Value[4096] = {};
  DWORD Size = sizeof Value - sizeof *Value;
  DWORD Type = 0;
  const LSTATUS Status =
      RegQueryValueExW(Key, nullptr, nullptr, &Type, reinterpret_cast<BYTE*>(Value), &Size);
  RegCloseKey(Key);
  return Status == ERROR_SUCCESS && Type == REG_SZ ? std::wstring(Value) : std::wstring();
}

bool WriteBytes(const std::wstring& Path, const std::string& Bytes) {
  const HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) return false;
  DWORD Done = 0;
  const bool Written = WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Done,
                                 nullptr) && Done == Bytes.size();
  return CloseHandle(File) && Written;
}

std::string ReadBytes(const std::wstring& Path) {
  std::string Bytes;
  const HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (File == INVALID_HANDLE_VALUE) return Bytes;
  char Buffer[4096];
  DWORD Count = 0;
  while (ReadFile(File, Buffer, sizeof Buffer, &Count, nullptr) && Count > 0)
    Bytes.append(Buffer, Count);
  CloseHandle(File);
  return Bytes;
}

// Runs Command with standard output and error in Log; its exit code, or
// -1 when it could not be started.
long Run(std::wstring Command, const std::wstring& Log) {
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  const HANDLE Out = CreateFileW(Log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &Inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE In = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &Inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = In;
  Startup.hStdOutput = Out;
  Startup.hStdError = Out;
  PROCESS_INFORMATION Child{};
  DWORD Code = static_cast<DWORD>(-1);
  if (CreateProcessW(nullptr, Command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &Startup, &Child)) {
    WaitForSingleObject(Child.hProcess, 120000);
    GetExitCodeProcess(Child.hProcess, &Code);
    CloseHandle(Child.hThread);
    CloseHandle(Child.hProcess);
  }
  CloseHandle(Out);
  CloseHandle(In);
  return static_cast<long>(Code);
}

}  // namespace

int wmain(int ArgC, wchar_t** ArgV) {
  if (ArgC != 3) {
    std::fputs("usage: explorer_verb_run FOLDER VERB\n", stderr);
    return 2;
  }
  const std::wstring Command = VerbCommand(ArgV[2]);
  std::printf("verb: %s\n", Utf8(Command).c_str());
  const size_t Slot = Command.find(L"%1");
  Expect(Slot != std::wstring::npos, "the verb's command holds %1");
  if (Slot == std::wstring::npos) return 1;

  // Past MAX_PATH, through folders whose names cmd would take apart too.
  std::wstring Folder = ArgV[1];
  for (int Depth = 0; Depth < 3; ++Depth) {
    Folder += L"\\folder & ^ % ! " + std::wstring(80, static_cast<wchar_t>(L'a' + Depth));
    CreateDirectoryW((L"\\\\?\\" + Folder).c_str(), nullptr);
  }
  const std::wstring Path =
      Folder + L"\\a & b ^& c %WINDIR% !WINDIR! 100% ^^ Ünïcödé 日本 Ελλάδα 😀 (1).dat";
  const std::wstring Long = L"\\\\?\\" + Path;
  std::printf("file: %s (%zu characters)\n", Utf8(Path).c_str(), Path.size());
  const std::wstring Ready = Command.substr(0, Slot) + Path + Command.substr(Slot + 2);
  const std::wstring Log = std::wstring(ArgV[1]) + L"\\verb.log";

  // "123456789" and its CRC-32/BZIP2, most significant byte first.
  const std::string Sealed = std::string("123456789") + "\xFC\x89\x19\x18";
  Expect(WriteBytes(Long, Sealed), "the file is made");
  long Code = Run(Ready, Log);
  std::string Output = ReadBytes(Log);
  Expect(Code == 0 && Output == Utf8(Path) + ": OK\r\n",
         "the sealed file is OK (exit code " + std::to_string(Code) + "): " + Output);

  std::string Damaged = Sealed;
  Damaged[3] = 'x';
  Expect(WriteBytes(Long, Damaged), "the file is damaged");
  Code = Run(Ready, Log);
  Output = ReadBytes(Log);
  Expect(Code == 1 && Output.starts_with(Utf8(Path) + ": FAILED (stored 0xFC891918, computed 0x") &&
             Output.ends_with(")\r\nquenlo-check: WARNING: 1 file FAILED the check\r\n"),
         "the damaged file FAILED (exit code " + std::to_string(Code) + "): " + Output);
  Expect(ReadBytes(Long) == Damaged, "the file is as it was");
  return Failed ? 1 : 0;
}
