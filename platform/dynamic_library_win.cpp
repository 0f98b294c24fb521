// Dynamic libraries on Windows.
#include "platform/dynamic_library_win.h"
#include "platform/ansi_text_win.h"
#include "platform/platform.h"
#include "platform/system_error_win.h"
#include "talv/hardware_request.h"

#include <cstring>
#include <type_traits>
#include <vector>

// The maker's 32-bit library takes the record by value and leaves the stack to the caller.
static_assert(std::is_same_v<TALVEvaluateFunction, int(__cdecl *)(HardwareRequest)>);

namespace platform {
namespace {

/// `name` from kernel32, or null where this Windows lacks it.
FARPROC KernelFunction(const char *name) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
}

bool FileExists(const std::wstring &path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool KernelHasAddDllDirectory() {
  // Microsoft's documented test for the LOAD_LIBRARY_SEARCH_* flags.
  return KernelFunction("AddDllDirectory") != nullptr;
}

/// The folders a library may come from, each with its final backslash: the executable's own,
/// then the system folder. One that cannot be found is left empty. Found in UTF-16 and by
/// characters, so that no double-byte character's second byte is taken for a backslash.
void TrustedFolders(const LibraryLoader &loader, std::wstring (&folders)[2]) {
  std::wstring buffer(32768, L'\0'); // the longest path Windows has
  const DWORD length =
      loader.getModuleFileName(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length > 0 && length < buffer.size()) {
    buffer.resize(length);
    const std::size_t slash = buffer.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
      folders[0] = buffer.substr(0, slash + 1);
  }
  buffer.assign(MAX_PATH, L'\0');
  const UINT system = loader.getSystemDirectory(buffer.data(), static_cast<UINT>(buffer.size()));
  if (system > 0 && system < buffer.size())
    folders[1] = buffer.substr(0, system) + L"\\";
}

/// Loads `fileName` by its full path from `folders` in turn: what an old loader offers that
/// never looks in the current directory. `path` receives the last path tried. No altered search
/// path: its dependencies come from the usual search, which RestrictLibrarySearch has rid of the
/// current directory, and so from the program's folder first.
HMODULE LoadByFullPath(const LibraryLoader &loader, const std::wstring (&folders)[2],
                       const wchar_t *fileName, std::wstring *path, DWORD *cause) {
  *cause = ERROR_MOD_NOT_FOUND;
  for (const std::wstring &folder : folders) {
    if (folder.empty())
      continue;
    *path = folder + fileName;
    if (HMODULE module = loader.loadLibraryEx(path->c_str(), nullptr, 0))
      return module;
    *cause = GetLastError();
    if ((*cause != ERROR_MOD_NOT_FOUND && *cause != ERROR_FILE_NOT_FOUND &&
         *cause != ERROR_PATH_NOT_FOUND) ||
        FileExists(*path))
      break; // found, but it cannot be loaded: say why rather than look further
  }
  return nullptr;
}

/// The machine a program file is built for (IMAGE_FILE_MACHINE_*), from its headers; 0 when it
/// is no program file.
WORD MachineOf(const std::wstring &path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  IMAGE_DOS_HEADER dos = {};
  DWORD got = 0;
  DWORD signature = 0;
  IMAGE_FILE_HEADER header = {};
  const bool read =
      ReadFile(file, &dos, sizeof dos, &got, nullptr) && got == sizeof dos &&
      dos.e_magic == IMAGE_DOS_SIGNATURE &&
      SetFilePointer(file, dos.e_lfanew, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
      ReadFile(file, &signature, sizeof signature, &got, nullptr) && got == sizeof signature &&
      signature == IMAGE_NT_SIGNATURE && ReadFile(file, &header, sizeof header, &got, nullptr) &&
      got == sizeof header;
  CloseHandle(file);
  return read ? header.Machine : 0;
}

/// The names of the libraries that the library at `path` imports, from its import table, as the
/// loader maps it. Empty when it cannot be read (Windows XP cannot map a library so).
std::vector<std::string> ImportedNames(const std::wstring &path) {
  std::vector<std::string> names;
  HMODULE mapped = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (mapped == nullptr)
    return names;
  // The low bits of the handle say how it is mapped; the image starts at the rest.
  const auto *base = reinterpret_cast<const BYTE *>(reinterpret_cast<ULONG_PTR>(mapped) & ~3u);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const DWORD size = nt->OptionalHeader.SizeOfImage;
  const IMAGE_DATA_DIRECTORY &imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (nt->Signature == IMAGE_NT_SIGNATURE &&
      nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR_MAGIC &&
      nt->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT &&
      imports.VirtualAddress != 0 && imports.VirtualAddress < size) {
    const auto *entry =
        reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
    for (; reinterpret_cast<const BYTE *>(entry + 1) <= base + size && entry->Name != 0 &&
           entry->Name < size;
         ++entry) {
      const char *name = reinterpret_cast<const char *>(base + entry->Name);
      const void *nul = std::memchr(name, '\0', size - entry->Name);
      if (nul != nullptr)
        names.emplace_back(name, static_cast<const char *>(nul));
    }
  }
  FreeLibrary(mapped);
  return names;
}

/// A library that the library at `path` imports which lies in its folder built for another
/// machine than this program, where the loader passes it over and then finds it missing: its
/// path and "32-bit" or "64-bit". Empty when there is none.
std::string ImportOfTheWrongBitness(const std::wstring &path, std::string *bitness) {
  const WORD own = MachineOf(path); // this program's: the loader took the library itself
  const std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
  for (const std::string &name : ImportedNames(path)) {
    const std::wstring dependency = folder + std::wstring(name.begin(), name.end());
    const WORD machine = MachineOf(dependency);
    if (machine != 0 && own != 0 && machine != own) {
      *bitness = machine == IMAGE_FILE_MACHINE_I386    ? "32-bit"
                 : machine == IMAGE_FILE_MACHINE_AMD64 ? "64-bit"
                                                       : "another machine's";
      return ExactAnsiText(dependency.c_str());
    }
  }
  return std::string();
}

/// Why `path` (`fileName` where no file was found) could not be loaded, naming the file that is
/// there and saying what the system's code means for a library: the loader says "module not
/// found" also for a library that the file imports, "no access to memory location" for a crash
/// while the library initialised, and "access denied" for a folder of that name.
std::string LoadFailure(const wchar_t *fileName, const std::wstring &path, DWORD cause,
                        const std::wstring (&folders)[2]) {
  const std::string name = ExactAnsiText(fileName);
  const DWORD attributes =
      path != fileName ? GetFileAttributesW(path.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    std::string text = name + ": " + SystemErrorText(cause, ExactAnsiText(path.c_str()));
    if (cause == ERROR_MOD_NOT_FOUND || cause == ERROR_FILE_NOT_FOUND ||
        cause == ERROR_PATH_NOT_FOUND) {
      // Where it was looked for, so that whoever deploys it knows where it must go.
      std::string searched;
      for (const std::wstring &folder : folders)
        if (!folder.empty())
          searched += (searched.empty() ? "; looked in " : " and ") + ExactAnsiText(folder.c_str());
      text += searched;
    }
    return text;
  }
  const std::string where = ExactAnsiText(path.c_str());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return name + ": " + where + " is a folder, not a library";
  if (cause == ERROR_MOD_NOT_FOUND || cause == ERROR_BAD_EXE_FORMAT) {
    std::string bitness;
    if (const std::string dependency = ImportOfTheWrongBitness(path, &bitness); !dependency.empty())
      return name + ": " + where + " needs " + dependency + ", which is a " + bitness + " library";
  }
  switch (cause) {
  case ERROR_MOD_NOT_FOUND:
    return name + ": " + where + " is there, but a library it needs is not";
  case ERROR_NOACCESS:
    return name + ": " + where +
           " crashed while it was initialised (in its DllMain, or that of a library it loads)";
  case ERROR_DLL_INIT_FAILED:
    return name + ": " + where +
           " failed to initialise (its DllMain, or that of a library it loads, said so)";
  default: {
    std::string text = SystemErrorText(cause, where);
    return name + ": " + (text.find(where) == std::string::npos ? where + ": " + text : text);
  }
  }
}

/// The path of the file that the flagged search found: the first of `folders` that holds it.
std::wstring FoundPath(const std::wstring (&folders)[2], const wchar_t *fileName) {
  for (const std::wstring &folder : folders)
    if (!folder.empty() && FileExists(folder + fileName))
      return folder + fileName;
  return fileName;
}

} // namespace

const LibraryLoader &SystemLibraryLoader() {
  static const LibraryLoader loader = {KernelHasAddDllDirectory, LoadLibraryExW, GetModuleFileNameW,
                                       GetSystemDirectoryW};
  return loader;
}

void RestrictLibrarySearch() {
  SetDllDirectoryW(L"");
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI *)(DWORD);
  // The kernel hands the function over untyped; its type is documented.
  if (auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
          reinterpret_cast<void *>(KernelFunction("SetDefaultDllDirectories"))))
    setDefault(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE LoadTrustedLibrary(const LibraryLoader &loader, const wchar_t *fileName,
                           std::string *error) {
  std::wstring folders[2];
  TrustedFolders(loader, folders);
  std::wstring path = fileName;
  DWORD cause = ERROR_INVALID_PARAMETER;
  HMODULE module = nullptr;
  if (loader.searchFlagsSupported()) {
    // The executable's own folder and the system folder only: never the current directory,
    // where anybody could plant a TALV.dll.
    module = loader.loadLibraryEx(
        fileName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      cause = GetLastError(); // taken at once
      path = FoundPath(folders, fileName);
    }
  }
  // A loader that does not know the flags says so with ERROR_INVALID_PARAMETER.
  if (module == nullptr && cause == ERROR_INVALID_PARAMETER)
    module = LoadByFullPath(loader, folders, fileName, &path, &cause);
  if (module == nullptr)
    *error = LoadFailure(fileName, path, cause, folders);
  return module;
}

ModuleHandle FindLoadedModule(const char *name) {
  // GetModuleHandle adds ".dll" and takes no reference.
  return GetModuleHandleA(name);
}

ModuleHandle LoadModule(const char *fileName, std::string *error) {
  // The library's file name is ASCII: each byte is its character.
  const std::wstring wide(fileName, fileName + std::char_traits<char>::length(fileName));
  return LoadTrustedLibrary(SystemLibraryLoader(), wide.c_str(), error);
}

void *FindExport(ModuleHandle module, const char *name, std::string *error) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(module), name);
  if (address == nullptr)
    *error = std::string(name) + ": " + SystemErrorText(GetLastError());
  return reinterpret_cast<void *>(address);
}

void ReleaseModule(ModuleHandle module) { FreeLibrary(static_cast<HMODULE>(module)); }

namespace {

/// The request that the library is answering, or null.
const HardwareRequest *volatile g_requestInProgress = nullptr;
/// Set by the first thread that reports a crash: a second one only ends the process.
volatile LONG g_crashReported = 0;

/// Appends `text` to the line being built at `*at`, as far as `end`.
void Append(char **at, const char *end, const char *text) {
  for (; *text != '\0' && *at < end; ++text)
    *(*at)++ = *text;
}

void AppendHex(char **at, const char *end, unsigned long value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0 && *at < end; shift -= 4)
    *(*at)++ = "0123456789abcdef"[(value >> shift) & 0xF];
}

struct CrashLine {
  HANDLE file;
  char text[256];
  DWORD length;
} g_crashLine;

DWORD WINAPI WriteCrashLineOnItsOwn(void *) {
  DWORD written = 0;
  WriteFile(g_crashLine.file, g_crashLine.text, g_crashLine.length, &written, nullptr);
  return 0;
}

/// Says on standard error where the crash happened: in which request to the library, or outside
/// them (a thread that the library or what it loaded left running). Uses nothing that the crash
/// may have broken: no heap, no C run time, and no wait for a reader that does not read.
void WriteCrashLine(const HardwareRequest *request, DWORD code) {
  char *at = g_crashLine.text;
  const char *end = g_crashLine.text + sizeof g_crashLine.text - 2;
  Append(&at, end, ApplicationTitle().data());
  if (request != nullptr) {
    Append(&at, end, ": TALV.dll crashed in the ");
    Append(&at, end, request->functionCode == TALV_WRITE_STATUS ? "write" : "read");
    Append(&at, end, " request ");
    const auto *input = static_cast<const unsigned char *>(request->pInput);
    for (std::uint32_t i = 0; input != nullptr && i < request->inputLength && i < 2; ++i)
      AppendHex(&at, end, input[i], 2);
    Append(&at, end, ": exception 0x");
  } else {
    Append(&at, end, ": crashed outside the requests to TALV.dll: exception 0x");
  }
  AppendHex(&at, end, code, 8);
  *at++ = '\r';
  *at++ = '\n';
  g_crashLine.length = static_cast<DWORD>(at - g_crashLine.text);
  g_crashLine.file = GetStdHandle(STD_ERROR_HANDLE);
  if (HANDLE thread = CreateThread(nullptr, 0, WriteCrashLineOnItsOwn, nullptr, 0, nullptr))
    WaitForSingleObject(thread, 200);
}

/// Ends the process at any crash that nothing handled, on any thread, with the exception's code
/// as its exit status, after its line on standard error. The system's own way on is never taken:
/// its crash dialog waits for a person, and a debugger it starts on its own (AeDebug; Wine's
/// default prints a register dump on standard output and ends the process with status 0) would
/// decide the exit status and the output. A debugger that is attached already sees the crash
/// before this filter is asked.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS *exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (InterlockedExchange(&g_crashReported, 1) == 0)
    WriteCrashLine(g_requestInProgress, code);
  // An exception code of 0 would read as success: STATUS_UNHANDLED_EXCEPTION instead.
  const UINT status = code != 0 ? code : 0xC0000144u;
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status); // not reached
}

/// Notes the request for ReportCrash while the library answers it. The filter is set again on
/// both sides of the call: a library may have put its own in its place.
class RequestInProgress {
public:
  explicit RequestInProgress(const HardwareRequest &request) {
    SetUnhandledExceptionFilter(ReportCrash);
    g_requestInProgress = &request;
  }
  ~RequestInProgress() {
    g_requestInProgress = nullptr;
    SetUnhandledExceptionFilter(ReportCrash);
  }
  RequestInProgress(const RequestInProgress &) = delete;
  RequestInProgress &operator=(const RequestInProgress &) = delete;
};

} // namespace

void EndAtCrashes() { SetUnhandledExceptionFilter(ReportCrash); }

#if defined(__i386__)
} // namespace platform

// Calls `entry` with a copy of the 20-byte record on a 16-byte aligned stack, and takes the stack
// back from the frame pointer afterwards: a __stdcall entry point removes its argument itself,
// and the stack would otherwise be 20 bytes off after every request.
extern "C" int VelmiraCallEntryPoint(TALVEvaluateFunction entry, const HardwareRequest *request);
static_assert(sizeof(HardwareRequest) == 20);
asm(R"(
  .text
  .globl _VelmiraCallEntryPoint
  .def _VelmiraCallEntryPoint; .scl 2; .type 32; .endef
_VelmiraCallEntryPoint:
  pushl %ebp
  movl %esp, %ebp
  pushl %esi
  pushl %edi
  movl 12(%ebp), %esi
  subl $20, %esp
  andl $-16, %esp
  movl %esp, %edi
  movl $5, %ecx
  cld
  rep movsl
  call *8(%ebp)
  leal -8(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebp
  ret
)");

namespace platform {

int CallEntryPoint(TALVEvaluateFunction entry, const HardwareRequest &request) {
  const RequestInProgress noted(request);
  return VelmiraCallEntryPoint(entry, &request);
}
#else
int CallEntryPoint(TALVEvaluateFunction entry, const HardwareRequest &request) {
  const RequestInProgress noted(request);
  return entry(request);
}
#endif

} // namespace platform
