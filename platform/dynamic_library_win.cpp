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
    if (*cause != ERROR_MOD_NOT_FOUND && *cause != ERROR_FILE_NOT_FOUND &&
        *cause != ERROR_PATH_NOT_FOUND)
      break; // found, but it cannot be loaded: say why rather than look further
  }
  return nullptr;
}

/// The path of the file that the flagged search found: the first of `folders` that holds it.
std::wstring FoundPath(const std::wstring (&folders)[2], const wchar_t *fileName) {
  for (const std::wstring &folder : folders)
    if (!folder.empty() &&
        GetFileAttributesW((folder + fileName).c_str()) != INVALID_FILE_ATTRIBUTES)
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
    *error = ExactAnsiText(fileName) + ": " + SystemErrorText(cause, ExactAnsiText(path.c_str()));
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
  return VelmiraCallEntryPoint(entry, &request);
}
#else
int CallEntryPoint(TALVEvaluateFunction entry, const HardwareRequest &request) {
  return entry(request);
}
#endif

} // namespace platform
