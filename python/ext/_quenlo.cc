// SPDX-License-Identifier: MIT
// quenlo._quenlo: the package's extension, on the stable ABI of Python 3.11
// and later. It calls the library's own C interface and the code the two
// programs seal and check with (app/seal.cc, check/check_files.cc), so that
// the bytes, the verdicts and the speed are theirs. C++ exceptions stop at
// each function here; Python's API is only called with the GIL held.
#define Py_LIMITED_API 0x030B0000
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "check_files.h"
#include "check_pool.h"
#include "platform.h"
#include "quenlo/crc32.h"
#include "seal.h"

namespace {

// Below this many bytes crc32 keeps the GIL: letting it go and taking it
// back costs about what the kernel spends on a few KiB.
constexpr size_t ReleaseGilFrom = 64 * 1024;
// A buffer larger than this is taken in pieces, with a look for signals
// between them (an mmap of a file on a slow disk may take long).
constexpr size_t BufferPiece = 16 * 1024 * 1024;
// How often work done without the GIL takes it back to run signal handlers.
constexpr auto PollInterval = std::chrono::milliseconds(100);
// The most threads check_many takes, as quenlo-check's -j.
constexpr long MaxThreads = 1024;

using TClock = std::chrono::steady_clock;

// Thrown through C++ code when a signal handler raised: the Python
// exception is set, and the GIL held.
struct TInterrupted {};

// Work done with the GIL released, taking it back every PollInterval to
// run Python's signal handlers, so that Ctrl-C stops it.
class TWithoutGil {
 public:
  TWithoutGil() : State(PyEval_SaveThread()), Next(TClock::now() + PollInterval) {}
  ~TWithoutGil() {
    if (State != nullptr) PyEval_RestoreThread(State);
  }
  TWithoutGil(const TWithoutGil&) = delete;
  TWithoutGil& operator=(const TWithoutGil&) = delete;

  // False when a handler raised: the exception is set and the GIL is held
  // from then on.
  bool Poll() {
    if (State == nullptr) return false;
    if (TClock::now() < Next) return true;
    PyEval_RestoreThread(State);
    if (PyErr_CheckSignals() != 0) {
      State = nullptr;
      return false;
    }
    State = PyEval_SaveThread();
    Next = TClock::now() + PollInterval;
    return true;
  }

  static void PollOrThrow(void* Self) {
    if (!static_cast<TWithoutGil*>(Self)->Poll()) throw TInterrupted{};
  }

 private:
  PyThreadState* State;
  TClock::time_point Next;
};

// --- Arguments -------------------------------------------------------------

// Sorts FASTCALL arguments into Values as a def with these parameters
// would, and complains in the words Python uses. A missing optional
// argument stays null.
bool ParseArguments(const char* Function, const char* const* Names, int Count, int Required,
                    PyObject* const* Args, Py_ssize_t PositionalCount, PyObject* KeywordNames,
                    PyObject** Values) {
  for (int I = 0; I < Count; ++I) Values[I] = nullptr;
  if (PositionalCount > Count) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %d argument%s (%zd given)", Function,
                 Count, Count == 1 ? "" : "s", PositionalCount);
    return false;
  }
  for (Py_ssize_t I = 0; I < PositionalCount; ++I) Values[I] = Args[I];
  const Py_ssize_t KeywordCount = KeywordNames ? PyTuple_Size(KeywordNames) : 0;
  for (Py_ssize_t K = 0; K < KeywordCount; ++K) {
    PyObject* Key = PyTuple_GetItem(KeywordNames, K);
    if (Key == nullptr) return false;
    int Which = -1;
    for (int I = 0; I < Count && Which < 0; ++I)
      if (PyUnicode_CompareWithASCIIString(Key, Names[I]) == 0) Which = I;
    if (Which < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", Function,
                   Key);
      return false;
    }
    if (Values[Which] != nullptr) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)",
                   Function, Names[Which], Which + 1);
      return false;
    }
    Values[Which] = Args[PositionalCount + K];
  }
  for (int I = 0; I < Required; ++I)
    if (Values[I] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", Function,
                   Names[I], I + 1);
      return false;
    }
  return true;
}

// An int from Min to Max, or false with an exception set. Anything with
// __index__ will do (a NumPy integer, say).
bool UnsignedArgument(PyObject* Object, unsigned long long Max, const char* What,
                      unsigned long long& Value, unsigned long long Min = 0) {
  PyObject* Number = PyNumber_Index(Object);
  if (Number == nullptr) return false;
  Value = PyLong_AsUnsignedLongLong(Number);
  Py_DECREF(Number);
  if (Value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
  } else if (Min <= Value && Value <= Max) {
    return true;
  }
  if (Max == 0xFFFFFFFFull)
    PyErr_Format(PyExc_ValueError, "%s must be from %llu to 0xFFFFFFFF", What, Min);
  else
    PyErr_Format(PyExc_ValueError, "%s must be from %llu to %llu", What, Min, Max);
  return false;
}

bool CrcArgument(PyObject* Object, const char* What, uint32_t& Crc) {
  unsigned long long Value = 0;
  if (!UnsignedArgument(Object, 0xFFFFFFFFull, What, Value)) return false;
  Crc = static_cast<uint32_t>(Value);
  return true;
}

// A path argument: str, bytes or os.PathLike, as the file functions take it.
struct TPath {
  PyObject* Name = nullptr;  // what os.fspath gives: str or bytes, for OSError.filename
  std::string Bytes;         // what is opened

  TPath() = default;
  TPath(const TPath&) = delete;
  TPath& operator=(const TPath&) = delete;
  ~TPath() { Py_XDECREF(Name); }

  bool Set(PyObject* Object) {
    Name = PyOS_FSPath(Object);
    if (Name == nullptr) return false;
    PyObject* Encoded = nullptr;
    if (PyUnicode_FSConverter(Name, &Encoded) == 0) return false;
    char* Data = nullptr;
    Py_ssize_t Size = 0;
    const bool Ok = PyBytes_AsStringAndSize(Encoded, &Data, &Size) == 0;
    if (Ok) Bytes.assign(Data, static_cast<size_t>(Size));
    Py_DECREF(Encoded);
    return Ok;
  }
};

// --- Errors ----------------------------------------------------------------

// An OSError for Filename: the subclass that Errno calls for (none when it
// is 0), with Message as its text, in the file system's encoding since it
// may hold the name.
PyObject* NewOsError(int Errno, const std::string& Message, PyObject* Filename) {
  PyObject* Code = Errno != 0 ? PyLong_FromLong(Errno) : Py_NewRef(Py_None);
  PyObject* Text = PyUnicode_DecodeFSDefaultAndSize(Message.data(),
                                                    static_cast<Py_ssize_t>(Message.size()));
  PyObject* Error = nullptr;
  if (Code != nullptr && Text != nullptr)
    Error = PyObject_CallFunctionObjArgs(PyExc_OSError, Code, Text, Filename, nullptr);
  Py_XDECREF(Code);
  Py_XDECREF(Text);
  return Error;
}

PyObject* SetOsError(int Errno, const std::string& Message, PyObject* Filename) {
  PyObject* Error = NewOsError(Errno, Message, Filename);
  if (Error != nullptr) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(Error)), Error);
    Py_DECREF(Error);
  }
  return nullptr;
}

// What a C++ failure left, to be raised once the GIL is back.
struct TFailure {
  enum { None, Os, NoMemory, Other } Kind = None;
  int Errno = 0;
  std::string Message;

  void Catch() {
    try {
      throw;
    } catch (const EError& Error) {
      Kind = Os;
      Errno = ErrnoOf(Error.OsError());
      Message = Error.what();
    } catch (const std::bad_alloc&) {
      Kind = NoMemory;
    } catch (const std::exception& Error) {
      Kind = Other;
      Message = Error.what();
    }
  }

  PyObject* Raise(PyObject* Filename) const {
    if (Kind == Os) return SetOsError(Errno, Message, Filename);
    if (Kind == NoMemory) return PyErr_NoMemory();
    PyErr_SetString(PyExc_RuntimeError, Message.c_str());
    return nullptr;
  }
};

// The error of a file check_many or check could not read: errno's OSError,
// or one without a number for a file that changed while it was read.
PyObject* NewFileError(const TFile& File, PyObject* Filename) {
  if (File.Error != 0) return NewOsError(File.Error, std::strerror(File.Error), Filename);
  return NewOsError(0, File.Changed, Filename);
}

// --- crc32, crc32_combine ---------------------------------------------------

// Whether a buffer's format (struct's notation, with NumPy's field names
// between colons) has items that are Python objects.
bool HoldsObjects(const char* Format) {
  for (const char* Char = Format; *Char != '\0'; ++Char) {
    if (*Char == ':') {
      Char = std::strchr(Char + 1, ':');
      if (Char == nullptr) return false;
    } else if (*Char == 'O') {
      return true;
    }
  }
  return false;
}

uint32_t Crc32Released(uint32_t Crc, const uint8_t* Data, size_t Size, bool& Interrupted) {
  TWithoutGil Released;
  while (Size > 0) {
    const size_t Piece = std::min(Size, BufferPiece);
    Crc = quenlo_crc32(Crc, Data, Piece);
    Data += Piece;
    Size -= Piece;
    if (Size > 0 && !Released.Poll()) {
      Interrupted = true;
      break;
    }
  }
  return Crc;
}

// Continues Crc over Data's bytes; false with the exception set. Crc is
// left as it was unless the whole buffer was summed.
bool SumData(PyObject* Data, uint32_t& Crc) {
  if (PyBytes_CheckExact(Data)) {
    char* Bytes = nullptr;
    Py_ssize_t Size = 0;
    if (PyBytes_AsStringAndSize(Data, &Bytes, &Size) != 0) return false;
    const auto* Start = reinterpret_cast<const uint8_t*>(Bytes);
    if (static_cast<size_t>(Size) < ReleaseGilFrom) {
      Crc = quenlo_crc32(Crc, Start, static_cast<size_t>(Size));
      return true;
    }
    bool Interrupted = false;
    const uint32_t Sum = Crc32Released(Crc, Start, static_cast<size_t>(Size), Interrupted);
    if (!Interrupted) Crc = Sum;
    return !Interrupted;
  }
  // With strides, so that every exporter gives its buffer and a
  // non-contiguous one is refused here in one way; with the format, to
  // tell Python objects. An exporter that has no format for its items
  // (NumPy's dates) is asked again without.
  Py_buffer View;
  if (PyObject_GetBuffer(Data, &View, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
    if (!PyObject_CheckBuffer(Data)) return false;
    PyErr_Clear();
    if (PyObject_GetBuffer(Data, &View, PyBUF_STRIDES) != 0) return false;
  }
  if (View.format != nullptr && HoldsObjects(View.format)) {
    PyBuffer_Release(&View);
    PyErr_SetString(PyExc_TypeError,
                    "crc32 cannot sum a buffer of Python objects (an array of dtype object): "
                    "it holds their addresses, not their values");
    return false;
  }
  if (!PyBuffer_IsContiguous(&View, 'C')) {
    PyBuffer_Release(&View);
    PyErr_SetString(PyExc_BufferError,
                    "crc32 needs a C-contiguous buffer: this one has gaps or another order "
                    "(a slice with a step, a transposed array); copy it first, as with "
                    "bytes(memoryview) or numpy.ascontiguousarray");
    return false;
  }
  const auto* Start = static_cast<const uint8_t*>(View.buf);
  const auto Size = static_cast<size_t>(View.len);
  bool Interrupted = false;
  uint32_t Sum = 0;
  if (Size < ReleaseGilFrom)
    Sum = quenlo_crc32(Crc, Start, Size);
  else
    Sum = Crc32Released(Crc, Start, Size, Interrupted);
  PyBuffer_Release(&View);
  if (!Interrupted) Crc = Sum;
  return !Interrupted;
}

PyObject* Crc32(PyObject*, PyObject* const* Args, Py_ssize_t Count, PyObject* Keywords) {
  static const char* const Names[] = {"data", "crc"};
  PyObject* Values[2];
  if (Keywords == nullptr && Count >= 1 && Count <= 2) {
    Values[0] = Args[0];
    Values[1] = Count == 2 ? Args[1] : nullptr;
  } else if (!ParseArguments("crc32", Names, 2, 1, Args, Count, Keywords, Values)) {
    return nullptr;
  }
  uint32_t Crc = 0;
  if (Values[1] != nullptr) {
    if (PyLong_CheckExact(Values[1])) {
      const unsigned long Value = PyLong_AsUnsignedLong(Values[1]);
      if (!(Value == static_cast<unsigned long>(-1) && PyErr_Occurred()) && Value <= 0xFFFFFFFFul)
        Crc = static_cast<uint32_t>(Value);
      else if ((PyErr_Clear(), !CrcArgument(Values[1], "crc", Crc)))
        return nullptr;
    } else if (!CrcArgument(Values[1], "crc", Crc)) {
      return nullptr;
    }
  }
  if (!SumData(Values[0], Crc)) return nullptr;
  return PyLong_FromUnsignedLong(Crc);
}

PyObject* Crc32Combine(PyObject*, PyObject* const* Args, Py_ssize_t Count, PyObject* Keywords) {
  static const char* const Names[] = {"crc1", "crc2", "len2"};
  PyObject* Values[3];
  if (!ParseArguments("crc32_combine", Names, 3, 3, Args, Count, Keywords, Values))
    return nullptr;
  uint32_t Crc1 = 0;
  uint32_t Crc2 = 0;
  unsigned long long Length = 0;
  if (!CrcArgument(Values[0], "crc1", Crc1) || !CrcArgument(Values[1], "crc2", Crc2) ||
      !UnsignedArgument(Values[2], ~0ull, "len2", Length))
    return nullptr;
  return PyLong_FromUnsignedLong(quenlo_crc32_combine(Crc1, Crc2, Length));
}

// --- Crc32, the hashlib-style object -------------------------------------------

// One CRC that several threads may update, as hashlib's objects: each update
// holds the lock, and waits for it without the GIL, since the one holding
// it may have let the GIL go.
struct TCrc32Object {
  PyObject_HEAD
  uint32_t Value;
  PyThread_type_lock Lock;
};

class TCrc32Lock {
 public:
  explicit TCrc32Lock(TCrc32Object* Object) : Lock(Object->Lock) {
    if (PyThread_acquire_lock(Lock, NOWAIT_LOCK) == 0) {
      Py_BEGIN_ALLOW_THREADS
      PyThread_acquire_lock(Lock, WAIT_LOCK);
      Py_END_ALLOW_THREADS
    }
  }
  ~TCrc32Lock() { PyThread_release_lock(Lock); }
  TCrc32Lock(const TCrc32Lock&) = delete;
  TCrc32Lock& operator=(const TCrc32Lock&) = delete;

 private:
  PyThread_type_lock Lock;
};

TCrc32Object* NewCrc32Object(PyTypeObject* Type, uint32_t Value) {
  auto* Alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(Type, Py_tp_alloc));
  auto* Object = reinterpret_cast<TCrc32Object*>(Alloc(Type, 0));
  if (Object == nullptr) return nullptr;
  Object->Value = Value;
  Object->Lock = PyThread_allocate_lock();
  if (Object->Lock == nullptr) {
    Py_DECREF(Object);
    PyErr_NoMemory();
    return nullptr;
  }
  return Object;
}

PyObject* Crc32New(PyTypeObject* Type, PyObject* Args, PyObject* Keywords) {
  static const char* Names[] = {"data", nullptr};
  PyObject* Data = nullptr;
  if (!PyArg_ParseTupleAndKeywords(Args, Keywords, "|O:Crc32", const_cast<char**>(Names), &Data))
    return nullptr;
  uint32_t Crc = 0;
  if (Data != nullptr && !SumData(Data, Crc)) return nullptr;
  return reinterpret_cast<PyObject*>(NewCrc32Object(Type, Crc));
}

void Crc32Dealloc(PyObject* Self) {
  auto* Object = reinterpret_cast<TCrc32Object*>(Self);
  if (Object->Lock != nullptr) PyThread_free_lock(Object->Lock);
  PyTypeObject* Type = Py_TYPE(Self);
  auto* Free = reinterpret_cast<freefunc>(PyType_GetSlot(Type, Py_tp_free));
  Free(Self);
  Py_DECREF(Type);
}

PyObject* Crc32Update(PyObject* Self, PyObject* Data) {
  auto* Object = reinterpret_cast<TCrc32Object*>(Self);
  const TCrc32Lock Held(Object);
  uint32_t Crc = Object->Value;
  if (!SumData(Data, Crc)) return nullptr;
  Object->Value = Crc;
  Py_RETURN_NONE;
}

uint32_t Crc32Value(PyObject* Self) {
  auto* Object = reinterpret_cast<TCrc32Object*>(Self);
  // After an update under way, as hashlib's objects.
  const TCrc32Lock Held(Object);
  return Object->Value;
}

PyObject* Crc32Digest(PyObject* Self, PyObject*) {
  const uint32_t Value = Crc32Value(Self);
  const char Bytes[4] = {static_cast<char>(Value >> 24), static_cast<char>(Value >> 16),
                         static_cast<char>(Value >> 8), static_cast<char>(Value)};
  return PyBytes_FromStringAndSize(Bytes, 4);
}

PyObject* Crc32HexDigest(PyObject* Self, PyObject*) {
  return PyUnicode_FromFormat("%08x", Crc32Value(Self));
}

PyObject* Crc32Copy(PyObject* Self, PyObject*) {
  return reinterpret_cast<PyObject*>(NewCrc32Object(Py_TYPE(Self), Crc32Value(Self)));
}

// Pickled as its type, made anew, and the value, for every protocol.
PyObject* Crc32Reduce(PyObject* Self, PyObject*) {
  return Py_BuildValue("(O()k)", reinterpret_cast<PyObject*>(Py_TYPE(Self)),
                       static_cast<unsigned long>(Crc32Value(Self)));
}

PyObject* Crc32SetState(PyObject* Self, PyObject* State) {
  uint32_t Crc = 0;
  if (!CrcArgument(State, "the state", Crc)) return nullptr;
  auto* Object = reinterpret_cast<TCrc32Object*>(Self);
  const TCrc32Lock Held(Object);
  Object->Value = Crc;
  Py_RETURN_NONE;
}

PyObject* Crc32GetValue(PyObject* Self, void*) { return PyLong_FromUnsignedLong(Crc32Value(Self)); }

PyDoc_STRVAR(Crc32TypeDoc,
             "Crc32(data=b\"\")\n--\n\n"
             "A CRC-32/BZIP2 in the style of hashlib's objects, started over data.");
PyDoc_STRVAR(Crc32UpdateDoc,
             "update($self, data, /)\n--\n\n"
             "Continue the CRC over data (any C-contiguous buffer).");
PyDoc_STRVAR(Crc32DigestDoc,
             "digest($self, /)\n--\n\n"
             "The CRC as four bytes, most significant first: the trailer.");
PyDoc_STRVAR(Crc32HexDigestDoc,
             "hexdigest($self, /)\n--\n\n"
             "The CRC as eight lower-case hex digits.");
PyDoc_STRVAR(Crc32CopyDoc,
             "copy($self, /)\n--\n\n"
             "An independent object with the same state.");

PyMethodDef Crc32Methods[] = {
    {"update", Crc32Update, METH_O, Crc32UpdateDoc},
    {"digest", Crc32Digest, METH_NOARGS, Crc32DigestDoc},
    {"hexdigest", Crc32HexDigest, METH_NOARGS, Crc32HexDigestDoc},
    {"copy", Crc32Copy, METH_NOARGS, Crc32CopyDoc},
    {"__reduce__", Crc32Reduce, METH_NOARGS, nullptr},
    {"__setstate__", Crc32SetState, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef Crc32GetSet[] = {
    {"value", Crc32GetValue, nullptr,
     PyDoc_STR("The CRC as an int, what crc32 returns for the same data."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot Crc32Slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Crc32New)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Crc32Dealloc)},
    {Py_tp_methods, Crc32Methods},
    {Py_tp_getset, Crc32GetSet},
    {Py_tp_doc, const_cast<char*>(Crc32TypeDoc)},
    {0, nullptr},
};

PyType_Spec Crc32Spec = {"quenlo._quenlo.Crc32", sizeof(TCrc32Object), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, Crc32Slots};

// --- crc32_file -------------------------------------------------------------

PyObject* Crc32File(PyObject*, PyObject* const* Args, Py_ssize_t Count, PyObject* Keywords) {
  static const char* const Names[] = {"path", "offset", "length"};
  PyObject* Values[3];
  if (!ParseArguments("crc32_file", Names, 3, 1, Args, Count, Keywords, Values)) return nullptr;
  TPath Path;
  if (!Path.Set(Values[0])) return nullptr;
  unsigned long long Offset = 0;
  if (Values[1] != nullptr && !UnsignedArgument(Values[1], INT64_MAX, "offset", Offset))
    return nullptr;
  const bool ToEnd = Values[2] == nullptr || Values[2] == Py_None;
  unsigned long long Length = 0;
  if (!ToEnd && !UnsignedArgument(Values[2], INT64_MAX, "length", Length)) return nullptr;
  if (!ToEnd && Offset + Length > static_cast<unsigned long long>(INT64_MAX)) {
    PyErr_SetString(PyExc_ValueError, "offset + length is past the largest file offset");
    return nullptr;
  }

  TFailure Failure;
  int Error = 0;      // errno of a failed open or read
  uint32_t Crc = 0;
  bool Short = false;      // the file ended before the range did
  constexpr uint64_t UnknownEnd = UINT64_MAX;
  uint64_t FileEnd = 0;    // where it ended then, if known
  {
    TWithoutGil Released;
    try {
      const auto Buffer = std::make_unique<TReadPage[]>(CheckReadSize / sizeof(TReadPage));
      uint8_t* const Bytes = Buffer[0].Bytes;
      const TFileHandle Handle = FileOpenForCheck(Path.Bytes.c_str(), true);
      if (Handle == InvalidFileHandle) Error = errno;
      // A pipe or device is read from its start, the bytes before Offset
      // dropped; a file is read where the range is.
      const bool Regular = Error == 0 && FileIsRegular(Handle);
      uint64_t Position = Regular ? Offset : 0;
      // A pipe whose writer sends nothing must not hold the read past Ctrl-C.
      const bool ReturnsAtOnce = Error == 0 && !Regular && FileReadsReturnAtOnce(Handle);
      // A file must reach the offset, even for no bytes. Its size may not
      // say (the files of /proc say 0), its byte before the offset does.
      if (Regular && Offset > 0) {
        const int32_t Done = FileReadAt(Handle, Bytes, 1, Offset - 1);
        uint64_t Size = 0;
        if (Done < 0 || (Done == 0 && !FileSize(Handle, Size))) {
          Error = ErrnoOf(LastOsError());
        } else if (Done == 0) {
          Short = true;
          // Where the size is true, the file has no byte there.
          FileEnd = Size < Offset && FileReadAt(Handle, Bytes, 1, Size) == 0 ? Size : UnknownEnd;
        }
      }
      while (Error == 0 && !Short) {
        if (!Released.Poll()) {
          FileClose(Handle);
          return nullptr;
        }
        const uint64_t Left = ToEnd ? UINT64_MAX : Offset + Length - Position;
        if (Left == 0) break;
        const auto Want = static_cast<uint32_t>(std::min<uint64_t>(CheckReadSize, Left));
        const int32_t Done = Regular ? FileReadAt(Handle, Bytes, Want, Position)
                                     : FileRead(Handle, Bytes, Want);
        if (Done < 0) {
          const int OsError = LastOsError();
          if (ReturnsAtOnce && ReadWouldWait(OsError)) {
            FileWaitReadable(Handle, static_cast<int>(PollInterval.count()));
            continue;
          }
          Error = ErrnoOf(OsError);
          break;
        }
        if (Done == 0) {
          Short = !ToEnd || Position < Offset;
          FileEnd = Position;
          break;
        }
        const uint64_t End = Position + static_cast<uint64_t>(Done);
        if (End > Offset) {
          const uint64_t Skip = Position < Offset ? Offset - Position : 0;
          Crc = quenlo_crc32(Crc, Bytes + Skip, static_cast<size_t>(End - Position - Skip));
        }
        Position = End;
      }
      if (Handle != InvalidFileHandle) FileClose(Handle);
    } catch (...) {
      Failure.Catch();
    }
  }
  if (Error != 0) return SetOsError(Error, std::strerror(Error), Path.Name);
  if (Failure.Kind != TFailure::None) return Failure.Raise(Path.Name);
  if (Short) {
    const char* Before = ToEnd ? "the offset" : "the range's end at byte";
    const unsigned long long Limit = ToEnd ? Offset : Offset + Length;
    if (FileEnd == UnknownEnd)
      PyErr_Format(PyExc_EOFError, "%R ends before %s %llu", Path.Name, Before, Limit);
    else
      PyErr_Format(PyExc_EOFError, "%R ends at byte %llu, before %s %llu", Path.Name,
                   static_cast<unsigned long long>(FileEnd), Before, Limit);
    return nullptr;
  }
  return PyLong_FromUnsignedLong(Crc);
}

// --- seal ---------------------------------------------------------------------

PyObject* Seal(PyObject*, PyObject* Argument) {
  TPath Path;
  if (!Path.Set(Argument)) return nullptr;
  TFailure Failure;
  uint32_t Crc = 0;
  {
    TWithoutGil Released;
    try {
      const auto Buffer = std::make_unique<TReadPage[]>(SealChunkSize / sizeof(TReadPage));
      Crc = SealFile(Path.Bytes, Buffer[0].Bytes, TWithoutGil::PollOrThrow, &Released);
    } catch (const TInterrupted&) {
      return nullptr;
    } catch (...) {
      Failure.Catch();
    }
  }
  if (Failure.Kind != TFailure::None) return Failure.Raise(Path.Name);
  return PyLong_FromUnsignedLong(Crc);
}

// --- check, check_many --------------------------------------------------------

unsigned ThreadsArgument(PyObject* Object) {
  if (Object == nullptr || Object == Py_None) return std::min(UsableCpuCount(), 1024u);
  unsigned long long Value = 0;
  if (!UnsignedArgument(Object, MaxThreads, "threads", Value, 1)) return 0;
  return static_cast<unsigned>(Value);
}

// One check_many run (or one check): the files, the work on them and the
// pool of threads that does it. The pool goes first, joining its threads.
struct TCheckRun {
  std::vector<TFile> Files;
  TFileChecks Work;
  std::unique_ptr<TCheckPool> Pool;
  size_t Next = 0;  // the file whose result is to come
  // A child forked meanwhile has a copy of the run but none of its threads,
  // and perhaps a lock one of them held.
  const pid_t Owner = getpid();

  TCheckRun(std::vector<TFile>&& Files_, unsigned Threads)
      : Files(std::move(Files_)), Work(Files, Threads, false, true) {
    // The calling thread only waits, looking for signals as it does: one
    // working would finish its file first, and a pipe may never end.
    if (!Files.empty())
      Pool = std::make_unique<TCheckPool>(Work, Files.size(), Threads, CheckReadSize, true);
  }

  // Waits for file Next without the GIL; false when a signal handler
  // raised, the run then being cancelled.
  bool WaitForNext() {
    TWithoutGil Released;
    while (!Pool->WaitUntil(Next, TClock::now() + PollInterval))
      if (!Released.Poll()) {
        Work.Cancel();
        return false;
      }
    return true;
  }

  // Cancels what is left and waits for the threads, without the GIL.
  void End() {
    if (!Pool) return;
    Work.Cancel();
    Py_BEGIN_ALLOW_THREADS
    Pool.reset();
    Py_END_ALLOW_THREADS
  }
};

PyObject* Check(PyObject*, PyObject* Argument) {
  TPath Path;
  if (!Path.Set(Argument)) return nullptr;
  std::unique_ptr<TCheckRun> Run;
  try {
    std::vector<TFile> Files(1);
    Files[0].Path = Path.Bytes;
    Run = std::make_unique<TCheckRun>(std::move(Files), std::min(UsableCpuCount(), 1024u));
  } catch (...) {
    TFailure Failure;
    Failure.Catch();
    return Failure.Raise(Path.Name);
  }
  if (!Run->WaitForNext()) {
    Run->End();
    return nullptr;
  }
  Run->End();
  const TFile& File = Run->Files[0];
  if (File.Error != 0 || !File.Changed.empty()) {
    PyObject* Error = NewFileError(File, Path.Name);
    if (Error != nullptr) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(Error)), Error);
      Py_DECREF(Error);
    }
    return nullptr;
  }
  std::string Text;
  const bool Ok = DigestVerdict(File.Digest, Text);
  return Py_BuildValue("(Ns)", PyBool_FromLong(Ok), Text.c_str());
}

struct TCheckManyObject {
  PyObject_HEAD
  PyObject* Names;  // a list: each file's fspath, for its OSError
  PyObject* Given;  // a list: each path as given, for the results
  TCheckRun* Run;
  bool Busy;        // a thread waits in CheckManyNext, the GIL let go
};

PyObject* CheckManyNext(PyObject* Self) {
  auto* Object = reinterpret_cast<TCheckManyObject*>(Self);
  TCheckRun* Run = Object->Run;
  if (Run != nullptr && Run->Owner != getpid()) {
    PyErr_SetString(PyExc_RuntimeError,
                    "check_many's run belongs to the process that started it, not to a child "
                    "forked from it: start another in the child");
    return nullptr;
  }
  if (Run == nullptr || Run->Next >= Run->Files.size() || !Run->Pool) return nullptr;
  if (Object->Busy) {
    PyErr_SetString(PyExc_RuntimeError, "another thread is taking check_many's next result");
    return nullptr;
  }
  Object->Busy = true;
  const bool Ready = Run->WaitForNext();
  Object->Busy = false;
  if (!Ready) {
    Run->End();
    return nullptr;
  }
  const size_t Index = Run->Next;
  const TFile& File = Run->Files[Index];
  PyObject* Given = PyList_GetItem(Object->Given, static_cast<Py_ssize_t>(Index));
  PyObject* Result = nullptr;
  if (File.Error != 0 || !File.Changed.empty()) {
    PyObject* Error =
        NewFileError(File, PyList_GetItem(Object->Names, static_cast<Py_ssize_t>(Index)));
    if (Error != nullptr)
      Result = Py_BuildValue("(OOsN)", Given, Py_False, "FAILED open or read", Error);
  } else {
    std::string Text;
    const bool Ok = DigestVerdict(File.Digest, Text);
    Result = Py_BuildValue("(ONsO)", Given, PyBool_FromLong(Ok), Text.c_str(), Py_None);
  }
  Run->Work.Reported(Index);
  if (++Run->Next == Run->Files.size()) Run->End();
  return Result;
}

void CheckManyDealloc(PyObject* Self) {
  auto* Object = reinterpret_cast<TCheckManyObject*>(Self);
  // In a forked child the run is left as it is: its threads are not there
  // to be waited for.
  if (Object->Run != nullptr && Object->Run->Owner == getpid()) {
    Object->Run->End();
    delete Object->Run;
  }
  Py_XDECREF(Object->Names);
  Py_XDECREF(Object->Given);
  PyTypeObject* Type = Py_TYPE(Self);
  auto* Free = reinterpret_cast<freefunc>(PyType_GetSlot(Type, Py_tp_free));
  Free(Self);
  Py_DECREF(Type);
}

struct TModuleState {
  PyObject* CheckManyType;
  PyObject* Crc32Type;
};

PyObject* CheckMany(PyObject* Module, PyObject* const* Args, Py_ssize_t Count,
                    PyObject* Keywords) {
  static const char* const Names[] = {"paths", "threads"};
  PyObject* Values[2];
  if (!ParseArguments("check_many", Names, 2, 1, Args, Count, Keywords, Values)) return nullptr;
  const unsigned Threads = ThreadsArgument(Values[1]);
  if (Threads == 0) return nullptr;
  // Read whole first: the threads take the files in order from the start.
  PyObject* Given = PySequence_List(Values[0]);
  if (Given == nullptr) return nullptr;
  const Py_ssize_t FileCount = PyList_Size(Given);
  PyObject* FsNames = PyList_New(FileCount);
  if (FsNames == nullptr) {
    Py_DECREF(Given);
    return nullptr;
  }
  std::vector<TFile> Files;
  TCheckRun* Run = nullptr;
  try {
    Files.resize(static_cast<size_t>(FileCount));
    for (Py_ssize_t I = 0; I < FileCount; ++I) {
      TPath Path;
      if (!Path.Set(PyList_GetItem(Given, I))) {
        Py_DECREF(Given);
        Py_DECREF(FsNames);
        return nullptr;
      }
      Files[static_cast<size_t>(I)].Path = std::move(Path.Bytes);
      PyList_SetItem(FsNames, I, Path.Name);  // takes the reference
      Path.Name = nullptr;
    }
    Run = new TCheckRun(std::move(Files), Threads);
  } catch (...) {
    Py_DECREF(Given);
    Py_DECREF(FsNames);
    TFailure Failure;
    Failure.Catch();
    return Failure.Raise(nullptr);
  }
  auto* State = static_cast<TModuleState*>(PyModule_GetState(Module));
  auto* Type = reinterpret_cast<PyTypeObject*>(State->CheckManyType);
  auto* Alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(Type, Py_tp_alloc));
  auto* Object = reinterpret_cast<TCheckManyObject*>(Alloc(Type, 0));
  if (Object == nullptr) {
    Run->End();
    delete Run;
    Py_DECREF(Given);
    Py_DECREF(FsNames);
    return nullptr;
  }
  Object->Names = FsNames;
  Object->Given = Given;
  Object->Run = Run;
  Object->Busy = false;
  return reinterpret_cast<PyObject*>(Object);
}

// --- The module ---------------------------------------------------------------

PyDoc_STRVAR(Crc32Doc,
             "crc32($module, /, data, crc=0)\n--\n\n"
             "Return the CRC-32/BZIP2 of data, continuing crc, the CRC of the data\n"
             "before it (0 for none).\n\n"
             "data is anything with the buffer protocol (bytes, bytearray, memoryview,\n"
             "mmap, array.array, a NumPy array), read in place, never copied. It must\n"
             "be C-contiguous: a buffer with gaps or in another order raises\n"
             "BufferError. Any split of the data into calls gives the same result:\n\n"
             "    crc = quenlo.crc32(b\"12345\")\n"
             "    crc = quenlo.crc32(b\"6789\", crc)      # 0xFC891918, quenlo.CHECK\n\n"
             "The GIL is released while a large buffer is read.");

PyDoc_STRVAR(Crc32CombineDoc,
             "crc32_combine($module, /, crc1, crc2, len2)\n--\n\n"
             "Return the CRC of A followed by B from crc1 = crc32(A), crc2 = crc32(B)\n"
             "and len2 = len(B), in time proportional to log(len2).");

PyDoc_STRVAR(Crc32FileDoc,
             "crc32_file($module, /, path, offset=0, length=None)\n--\n\n"
             "Return the CRC-32/BZIP2 of length bytes of the file at path, from byte\n"
             "offset on; with length None, to the file's end.\n\n"
             "path is a str, bytes or os.PathLike. The file is read in C without the\n"
             "GIL, and Ctrl-C (KeyboardInterrupt) stops a long read. A file that ends\n"
             "before the range does raises EOFError; one that cannot be opened or read,\n"
             "the matching OSError (FileNotFoundError, IsADirectoryError,\n"
             "PermissionError, ...) with filename set.");

PyDoc_STRVAR(SealDoc,
             "seal($module, path, /)\n--\n\n"
             "Seal the file at path as the quenlo program does: append the CRC-32/BZIP2\n"
             "of its bytes, four bytes most significant first, and return that CRC.\n\n"
             "path is a str, bytes or os.PathLike naming an existing regular file. While\n"
             "it is sealed, other processes may read it; other sealers are kept out\n"
             "with a lock. A file sealed again gets a second trailer, 38 FB 22 84.\n\n"
             "A failure raises OSError with filename set and quenlo's message as its\n"
             "text: the subclass the OS's error calls for (FileNotFoundError,\n"
             "PermissionError, IsADirectoryError, BlockingIOError when another process\n"
             "holds a lock on it, ...), or OSError with errno None when no OS call\n"
             "failed (not a regular file, it changed while it was read). Nothing is\n"
             "written when the read fails, and a trailer write that fails half way is\n"
             "cut back. The file is read in C without the GIL; Ctrl-C\n"
             "(KeyboardInterrupt) during the read leaves the file as it was.");

PyDoc_STRVAR(CheckDoc,
             "check($module, path, /)\n--\n\n"
             "Check the file at path; return (ok, text).");

PyDoc_STRVAR(CheckManyDoc,
             "check_many($module, /, paths, threads=None)\n--\n\n"
             "Check the files of paths on threads; iterate over (path, ok, text, error).");

PyMethodDef Methods[] = {
    {"crc32", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Crc32)),
     METH_FASTCALL | METH_KEYWORDS, Crc32Doc},
    {"crc32_combine", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Crc32Combine)),
     METH_FASTCALL | METH_KEYWORDS, Crc32CombineDoc},
    {"crc32_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Crc32File)),
     METH_FASTCALL | METH_KEYWORDS, Crc32FileDoc},
    {"seal", Seal, METH_O, SealDoc},
    {"check", Check, METH_O, CheckDoc},
    {"check_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CheckMany)),
     METH_FASTCALL | METH_KEYWORDS, CheckManyDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot CheckManySlots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(CheckManyNext)},
    {Py_tp_dealloc, reinterpret_cast<void*>(CheckManyDealloc)},
    {0, nullptr},
};

PyType_Spec CheckManySpec = {
    "quenlo._quenlo.CheckMany", sizeof(TCheckManyObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, CheckManySlots};

int Exec(PyObject* Module) {
  auto* State = static_cast<TModuleState*>(PyModule_GetState(Module));
  State->CheckManyType = PyType_FromSpec(&CheckManySpec);
  if (State->CheckManyType == nullptr) return -1;
  State->Crc32Type = PyType_FromSpec(&Crc32Spec);
  if (State->Crc32Type == nullptr || PyModule_AddObjectRef(Module, "Crc32", State->Crc32Type) != 0)
    return -1;
  if (PyModule_AddIntConstant(Module, "CHECK", QUENLO_CRC32_CHECK) != 0 ||
      PyModule_AddIntConstant(Module, "RESIDUE", QUENLO_CRC32_RESIDUE) != 0 ||
      PyModule_AddStringConstant(Module, "__version__", quenlo_version()) != 0)
    return -1;
  return 0;
}

// Py_VISIT wants its arguments named so.
int Traverse(PyObject* Module, visitproc visit, void* arg) {
  auto* State = static_cast<TModuleState*>(PyModule_GetState(Module));
  Py_VISIT(State->CheckManyType);
  Py_VISIT(State->Crc32Type);
  return 0;
}

int Clear(PyObject* Module) {
  auto* State = static_cast<TModuleState*>(PyModule_GetState(Module));
  Py_CLEAR(State->CheckManyType);
  Py_CLEAR(State->Crc32Type);
  return 0;
}

void Free(void* Module) { Clear(static_cast<PyObject*>(Module)); }

PyModuleDef_Slot Slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(Exec)},
    {0, nullptr},
};

PyModuleDef Definition = {
    PyModuleDef_HEAD_INIT,
    "quenlo._quenlo",
    "The C part of quenlo: the library's CRC kernels and the programs' seal and check.",
    sizeof(TModuleState),
    Methods,
    Slots,
    Traverse,
    Clear,
    Free,
};

}  // namespace

PyMODINIT_FUNC PyInit__quenlo() { return PyModuleDef_Init(&Definition); }
