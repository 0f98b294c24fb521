// Dynamic libraries on Windows.
#include "platform/dynamic_library_win.h"
#include "platform/ansi_text_win.h"
#include "platform/platform.h"
#include "platform/system_error_win.h"
#include "talv/hardware_request.h"

#include <type_traits>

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

/// Why `path` (`fileName` where no file was found) could not be loaded. The loader says "module
/// not found" also for a library that the file imports, so a file that is there is named.
std::string LoadFailure(const wchar_t *fileName, const std::wstring &path, DWORD cause) {
  const std::string name = ExactAnsiText(fileName);
  if (cause == ERROR_MOD_NOT_FOUND && path != fileName && FileExists(path))
    return name + ": " + ExactAnsiText(path.c_str()) + " is there, but a library it needs is not";
  return name + ": " + SystemErrorText(cause, ExactAnsiText(path.c_str()));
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
    *error = LoadFailure(fileName, path, cause);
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
/// True when the process may not wait at the system's crash dialog.
bool g_endCrashesAtOnce = false;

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

DWORD WINAPI WriteCrashLine(void *) {
  DWORD written = 0;
  WriteFile(g_crashLine.file, g_crashLine.text, g_crashLine.length, &written, nullptr);
  return 0;
}

/// Says on standard error which request the library crashed in, with nothing that the crash
/// may have broken: no heap, no C run time, and no wait for a reader that does not read. Where
/// nobody could close the system's crash dialog, the process ends here, as it would have.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS *exception) {
  const HardwareRequest *request = g_requestInProgress;
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (request != nullptr) {
    char *at = g_crashLine.text;
    const char *end = g_crashLine.text + sizeof g_crashLine.text - 2;
    Append(&at, end, ApplicationTitle().data());
    Append(&at, end, ": TALV.dll crashed in the ");
    Append(&at, end, request->functionCode == TALV_WRITE_STATUS ? "write" : "read");
    Append(&at, end, " request ");
    const auto *input = static_cast<const unsigned char *>(request->pInput);
    for (std::uint32_t i = 0; input != nullptr && i < request->inputLength && i < 2; ++i)
      AppendHex(&at, end, input[i], 2);
    Append(&at, end, ": exception 0x");
    AppendHex(&at, end, code, 8);
    *at++ = '\r';
    *at++ = '\n';
    g_crashLine.length = static_cast<DWORD>(at - g_crashLine.text);
    g_crashLine.file = GetStdHandle(STD_ERROR_HANDLE);
    if (HANDLE thread = CreateThread(nullptr, 0, WriteCrashLine, nullptr, 0, nullptr))
      WaitForSingleObject(thread, 200);
  }
  if (g_endCrashesAtOnce)
    TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_CONTINUE_SEARCH;
}

/// Notes the request for ReportCrash while the library answers it.
class RequestInProgress {
public:
  explicit RequestInProgress(const HardwareRequest &request) { g_requestInProgress = &request; }
  ~RequestInProgress() { g_requestInProgress = nullptr; }
  RequestInProgress(const RequestInProgress &) = delete;
  RequestInProgress &operator=(const RequestInProgress &) = delete;
};

} // namespace

void ReportLibraryCrashes(bool endAtOnce) {
  g_endCrashesAtOnce = endAtOnce;
  SetUnhandledExceptionFilter(ReportCrash);
}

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
