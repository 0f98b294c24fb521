// The loader's codes for a library that it refused, told in words about the file: its folder's
// other libraries are read to find one built for the other bitness.
#include "platform/load_failure_win.h"
#include "platform/ansi_text_win.h"
#include "platform/system_error_win.h"

#include <cstring>
#include <vector>

namespace platform {
namespace {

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
  const auto *base =
      reinterpret_cast<const BYTE *>(reinterpret_cast<ULONG_PTR>(mapped) & ~ULONG_PTR{3});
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

} // namespace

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

} // namespace platform
