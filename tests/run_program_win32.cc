// SPDX-License-Identifier: MIT
// Windows side of the end-to-end harness: CreateProcessW with the standard
// handles on temporary files.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "run_program.h"

namespace {

[[noreturn]] void Fail(const std::string& What) {
  throw std::runtime_error(What + ": Win32 error " + std::to_string(GetLastError()));
}

std::wstring Widen(const std::string& Utf8) {
  if (Utf8.empty()) return {};
  const int Size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8.data(),
                                       static_cast<int>(Utf8.size()), nullptr, 0);
  if (Size <= 0) throw std::invalid_argument("not UTF-8: " + Utf8);
  std::wstring Wide(static_cast<size_t>(Size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Wide.data(), Size);
  return Wide;
}

std::string Narrow(const wchar_t* Wide, size_t Length) {
  if (Length == 0) return {};
  const int Size = WideCharToMultiByte(CP_UTF8, 0, Wide, static_cast<int>(Length), nullptr, 0,
                                       nullptr, nullptr);
  std::string Utf8(static_cast<size_t>(Size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Wide, static_cast<int>(Length), Utf8.data(), Size, nullptr,
                      nullptr);
  return Utf8;
}

// Closes the handle at the end of the scope.
struct TOwnedHandle {
  HANDLE Handle = nullptr;
  ~TOwnedHandle() {
    if (Handle != nullptr && Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
  }
};

// Inherited by the child, so that its standard handles share the file, and
// with it the file position, with ours.
HANDLE OpenInheritable(const std::string& Path, DWORD Access, DWORD Disposition) {
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  const HANDLE Handle =
      CreateFileW(Widen(Path).c_str(), Access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &Inherit, Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) Fail("CreateFileW " + Path);
  return Handle;
}

std::string ReadBack(HANDLE Handle) {
  LARGE_INTEGER Start{};
  if (!SetFilePointerEx(Handle, Start, nullptr, FILE_BEGIN)) Fail("SetFilePointerEx");
  std::string Bytes;
  char Buffer[4096];
  DWORD Count = 0;
  while (ReadFile(Handle, Buffer, sizeof Buffer, &Count, nullptr) && Count > 0)
    Bytes.append(Buffer, Count);
  return Bytes;
}

// Quoted as the program's own splitter reads it: no escapes, so a double
// quote cannot be passed this way (TRunOptions::CommandTail can).
std::string QuoteArgument(const std::string& Argument) {
  if (Argument.find('"') != std::string::npos)
    throw std::invalid_argument("argument with a double quote: use CommandTail");
  bool HasSeparator = Argument.empty();
  for (const char Char : Argument) {
    const auto Byte = static_cast<unsigned char>(Char);
    if (Byte >= 1 && Byte <= 32) HasSeparator = true;
  }
  return HasSeparator ? "\"" + Argument + "\"" : Argument;
}

// Our environment with the given NAME=VALUE pairs put in, as an 8-bit block
// (CreateProcessW takes one without CREATE_UNICODE_ENVIRONMENT).
std::string EnvironmentBlock(const std::vector<std::string>& Added) {
  auto NameOf = [](const std::string& Pair) {
    std::string Name = Pair.substr(0, Pair.find('=', 1));
    CharUpperBuffA(Name.data(), static_cast<DWORD>(Name.size()));
    return Name;
  };
  std::string Block;
  char* const Strings = GetEnvironmentStringsA();
  for (const char* Entry = Strings; *Entry != '\0'; Entry += std::strlen(Entry) + 1) {
    bool Replaced = false;
    for (const auto& Pair : Added) Replaced = Replaced || NameOf(Pair) == NameOf(Entry);
    if (!Replaced) Block.append(Entry).push_back('\0');
  }
  FreeEnvironmentStringsA(Strings);
  for (const auto& Pair : Added) Block.append(Pair).push_back('\0');
  Block.push_back('\0');
  return Block;
}

}  // namespace

TRunResult RunProgram(const std::string& Program, const TRunOptions& Options) {
  if (Options.FileSizeLimit || Options.AsNobody || Options.Stdout == TStdout::DevFull)
    throw std::invalid_argument("RunProgram: option not available on Windows");

  wchar_t FullPath[MAX_PATH + 1];
  const DWORD PathLength =
      GetFullPathNameW(Widen(Program).c_str(), MAX_PATH + 1, FullPath, nullptr);
  if (PathLength == 0 || PathLength > MAX_PATH) Fail("GetFullPathNameW " + Program);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "literal" + std::string at -O3.
  std::string CommandLine = "\"";
  CommandLine.append(Narrow(FullPath, PathLength)).append("\"");
  if (Options.CommandTail) {
    CommandLine += *Options.CommandTail;
  } else {
    for (const auto& Argument : Options.Args)
      CommandLine.append(" ").append(QuoteArgument(Argument));
  }

  TTempDir Scratch;
  TOwnedHandle In, Out, Err, PipeRead;
  if (Options.Input) {
    WriteWholeFile(Scratch.File("stdin"), *Options.Input);
    In.Handle = OpenInheritable(Scratch.File("stdin"), GENERIC_READ, OPEN_EXISTING);
  } else if (!Options.CloseStdin) {
    In.Handle = OpenInheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  }
  Err.Handle = OpenInheritable(Scratch.File("stderr"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  switch (Options.Stdout) {
    case TStdout::Capture:
      Out.Handle = OpenInheritable(Scratch.File("stdout"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
      break;
    case TStdout::Closed:
    case TStdout::DevFull:
      break;
    case TStdout::BrokenPipe: {
      SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
      if (!CreatePipe(&PipeRead.Handle, &Out.Handle, &Inherit, 0)) Fail("CreatePipe");
      CloseHandle(PipeRead.Handle);
      PipeRead.Handle = nullptr;
      break;
    }
  }

  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = In.Handle;
  Startup.hStdOutput = Out.Handle;
  Startup.hStdError = Options.CloseStderr ? nullptr : Err.Handle;
  std::string Environment;
  if (!Options.Environment.empty()) Environment = EnvironmentBlock(Options.Environment);
  std::wstring WideCommandLine = Widen(CommandLine);
  const std::wstring Directory = Options.WorkingDirectory ? Widen(*Options.WorkingDirectory) : L"";
  PROCESS_INFORMATION Process{};
  if (!CreateProcessW(FullPath, WideCommandLine.data(), nullptr, nullptr, TRUE, 0,
                      Environment.empty() ? nullptr : Environment.data(),
                      Directory.empty() ? nullptr : Directory.c_str(), &Startup, &Process))
    Fail("CreateProcessW " + CommandLine);
  CloseHandle(Process.hThread);
  TOwnedHandle Child{Process.hProcess};

  TRunResult Result;
  if (WaitForSingleObject(Child.Handle, 2 * 60 * 1000) != WAIT_OBJECT_0) {
    TerminateProcess(Child.Handle, 1);
    WaitForSingleObject(Child.Handle, INFINITE);
  } else {
    DWORD ExitCode = 0;
    if (!GetExitCodeProcess(Child.Handle, &ExitCode)) Fail("GetExitCodeProcess");
    Result.ExitCode = static_cast<int>(ExitCode);
  }
  if (Options.Stdout == TStdout::Capture) Result.Out = ReadBack(Out.Handle);
  Result.Err = ReadBack(Err.Handle);
  if (Options.Input) {
    LARGE_INTEGER Zero{}, Position{};
    if (!SetFilePointerEx(In.Handle, Zero, &Position, FILE_CURRENT)) Fail("SetFilePointerEx");
    Result.InputConsumed = static_cast<uint64_t>(Position.QuadPart);
  }
  return Result;
}

TTempDir::TTempDir() {
  wchar_t Base[MAX_PATH + 1];
  const DWORD Length = GetTempPathW(MAX_PATH + 1, Base);
  if (Length == 0 || Length > MAX_PATH) Fail("GetTempPathW");
  static unsigned Serial = 0;
  for (;;) {
    std::string Candidate = Narrow(Base, Length) + "quenlo-" +
                            std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(++Serial);
    if (CreateDirectoryW(Widen(Candidate).c_str(), nullptr)) {
      Path_ = Candidate;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) Fail("CreateDirectoryW " + Candidate);
  }
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  std::filesystem::remove_all(PathOf(Path_), Ignored);
}
