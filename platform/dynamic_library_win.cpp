// Dynamic libraries on Windows.
#include "platform/dynamic_library_win.h"
#include "platform/platform.h"
#include "platform/system_error_win.h"
#include "talv/hardware_request.h"

#include <type_traits>

// The maker's 32-bit library takes the record by value and leaves the stack to the caller.
static_assert(std::is_same_v<TALVEvaluateFunction, int(__cdecl *)(HardwareRequest)>);

namespace platform {
namespace {

bool KernelHasAddDllDirectory() {
  // Microsoft's documented test for the LOAD_LIBRARY_SEARCH_* flags.
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
}

/// The folders a library may come from, each with its final backslash: the executable's own,
/// then the system folder. One that cannot be found is left empty.
void TrustedFolders(const LibraryLoader &loader, std::string (&folders)[2]) {
  char buffer[MAX_PATH];
  DWORD length = loader.getModuleFileName(nullptr, buffer, sizeof buffer);
  if (length > 0 && length < sizeof buffer) {
    while (length > 0 && buffer[length - 1] != '\\' && buffer[length - 1] != '/')
      --length;
    folders[0].assign(buffer, length);
  }
  const UINT system = loader.getSystemDirectory(buffer, sizeof buffer);
  if (system > 0 && system < sizeof buffer)
    folders[1] = std::string(buffer, system) + "\\";
}

/// Loads `fileName` by its full path from `folders` in turn: what an old loader offers that
/// never looks in the current directory. `path` receives the last path tried.
HMODULE LoadByFullPath(const LibraryLoader &loader, const std::string (&folders)[2],
                       const char *fileName, std::string *path, DWORD *cause) {
  *cause = ERROR_MOD_NOT_FOUND;
  for (const std::string &folder : folders) {
    if (folder.empty())
      continue;
    *path = folder + fileName;
    // Its own dependencies are then looked for beside it first.
    if (HMODULE module =
            loader.loadLibraryEx(path->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
      return module;
    *cause = GetLastError();
    if (*cause != ERROR_MOD_NOT_FOUND && *cause != ERROR_FILE_NOT_FOUND &&
        *cause != ERROR_PATH_NOT_FOUND)
      break; // found, but it cannot be loaded: say why rather than look further
  }
  return nullptr;
}

/// The path of the file that the flagged search found: the first of `folders` that holds it.
std::string FoundPath(const std::string (&folders)[2], const char *fileName) {
  for (const std::string &folder : folders)
    if (!folder.empty() &&
        GetFileAttributesA((folder + fileName).c_str()) != INVALID_FILE_ATTRIBUTES)
      return folder + fileName;
  return fileName;
}

} // namespace

const LibraryLoader &SystemLibraryLoader() {
  static const LibraryLoader loader = {KernelHasAddDllDirectory, LoadLibraryExA, GetModuleFileNameA,
                                       GetSystemDirectoryA};
  return loader;
}

HMODULE LoadTrustedLibrary(const LibraryLoader &loader, const char *fileName, std::string *error) {
  std::string folders[2];
  TrustedFolders(loader, folders);
  std::string path = fileName;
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
    *error = std::string(fileName) + ": " + SystemErrorText(cause, path);
  return module;
}

ModuleHandle FindLoadedModule(const char *name) {
  // GetModuleHandle adds ".dll" and takes no reference.
  return GetModuleHandleA(name);
}

ModuleHandle LoadModule(const char *fileName, std::string *error) {
  return LoadTrustedLibrary(SystemLibraryLoader(), fileName, error);
}

void *FindExport(ModuleHandle module, const char *name, std::string *error) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(module), name);
  if (address == nullptr)
    *error = std::string(name) + ": " + SystemErrorText(GetLastError());
  return reinterpret_cast<void *>(address);
}

void ReleaseModule(ModuleHandle module) { FreeLibrary(static_cast<HMODULE>(module)); }

} // namespace platform
