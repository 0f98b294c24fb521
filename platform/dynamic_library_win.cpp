// Dynamic libraries on Windows.
#include "platform/dynamic_library_win.h"
#include "platform/library_trust_win.h"
#include "platform/load_failure_win.h"
#include "platform/platform.h"
#include "platform/system_error_win.h"
#include "talv/hardware_request.h"

#include <type_traits>
#include <utility>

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

/// The path of the library to load: the first of `folders` that holds `fileName`, or
/// `fileName` itself where none does.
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
  // Found here, not by the loader's search, so that the file loaded is the file checked.
  const std::wstring path = FoundPath(folders, fileName);
  if (path == fileName) {
    *error = LoadFailure(fileName, path, ERROR_MOD_NOT_FOUND, folders);
    return nullptr;
  }
  if (std::string reason = UntrustedLibrary(fileName, path, folders[0]); !reason.empty()) {
    *error = std::move(reason);
    return nullptr;
  }
  // Its own dependencies come from the program's folder and the system folder: through the
  // flags where the loader knows them, else through the process's search, which
  // RestrictLibrarySearch has rid of the current directory (no altered search path, so also
  // for a library in the system folder). A loader that does not know the flags (Vista and 7
  // without the loader update) says so with ERROR_INVALID_PARAMETER.
  DWORD cause = ERROR_INVALID_PARAMETER;
  HMODULE module = nullptr;
  if (loader.searchFlagsSupported()) {
    module = loader.loadLibraryEx(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
      cause = GetLastError(); // taken at once
  }
  if (module == nullptr && cause == ERROR_INVALID_PARAMETER) {
    module = loader.loadLibraryEx(path.c_str(), nullptr, 0);
    if (module == nullptr)
      cause = GetLastError();
  }
  if (module == nullptr)
    *error = LoadFailure(fileName, path, cause, folders);
  return module;
}

std::string UntrustedLibraryFound(const LibraryLoader &loader, const wchar_t *fileName) {
  std::wstring folders[2];
  TrustedFolders(loader, folders);
  const std::wstring path = FoundPath(folders, fileName);
  return path == fileName ? std::string() : UntrustedLibrary(fileName, path, folders[0]);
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

/// Who else hears of a crash (NoteCrashesWith), and the line it hears.
void (*g_crashNote)(const char *line) = nullptr;
char g_crashNoteText[256];

DWORD WINAPI NoteCrashOnItsOwn(void *) {
  g_crashNote(g_crashNoteText);
  return 0;
}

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
  if (g_crashNote == nullptr)
    return;
  for (DWORD i = 0; i + 2 < g_crashLine.length; ++i)
    g_crashNoteText[i] = g_crashLine.text[i];
  g_crashNoteText[g_crashLine.length - 2] = '\0';
  if (HANDLE thread = CreateThread(nullptr, 0, NoteCrashOnItsOwn, nullptr, 0, nullptr))
    WaitForSingleObject(thread, 1000);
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

void NoteCrashesWith(void (*note)(const char *line)) { g_crashNote = note; }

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
