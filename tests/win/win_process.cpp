/*
 * Starts a program as a Windows process for tests and collects its standard output, standard
 * error, exit status and, when it is debugged, its debugger strings. It also holds helpers for
 * paths, temporary folders, file permissions, and version and icon resources. A WinProcess
 * constructor builds the pipes and inheritable handles, starts the process and keeps only the read
 * ends. Finish then drives the debug loop if one was asked for, waits with a time limit and drains
 * the pipes without blocking. Finish clears the process record, so the destructor only terminates
 * a process that Finish never collected.
 */
#include "tests/win/win_process.h"
#include "shared/file_trust_win.h"
#include "tests/support/test_time.h"

#include <aclapi.h>
#include <sddl.h>

#include <stdexcept>
#include <vector>

namespace {

// Reports GetLastError, so it must run straight after the call it checks, before any other call
// can change the thread's last error.
void Check(bool ok, const char *what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + " failed: error " +
                             std::to_string(GetLastError()));
}

// Stops when ReadFile fails or returns no bytes, which for a file is its end; on a pipe it would
// wait for every writer to close.
std::string ReadAll(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  return text;
}

/// Runs the debug loop until the debuggee ends and returns its debugger output.
std::vector<std::string> DriveDebugger(HANDLE process) {
  std::vector<std::string> texts;
  for (;;) {
    DEBUG_EVENT event;
    // The debuggee stays stopped at each event until ContinueDebugEvent; no event within the
    // scaled 30 seconds throws instead of hanging.
    Check(WaitForDebugEvent(&event, Scaled(30000)), "WaitForDebugEvent");
    DWORD continueStatus = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
    case OUTPUT_DEBUG_STRING_EVENT: {
      const OUTPUT_DEBUG_STRING_INFO &info = event.u.DebugString;
      // The reported length counts the terminating NUL, which is dropped below.
      std::string text(info.nDebugStringLength, '\0');
      ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size(), nullptr);
      if (!text.empty() && text.back() == '\0')
        text.pop_back();
      texts.push_back(text);
      break;
    }
    // With this event the debugger receives a handle to the image file and must close it itself;
    // the same holds for each loaded DLL below.
    case CREATE_PROCESS_DEBUG_EVENT:
      CloseHandle(event.u.CreateProcessInfo.hFile);
      break;
    case LOAD_DLL_DEBUG_EVENT:
      CloseHandle(event.u.LoadDll.hFile);
      break;
    // Breakpoints, including the one raised when the debugger attaches, are continued as handled;
    // any other exception is passed back unhandled, so the process's own handlers run, or it ends
    // with the exception's code.
    case EXCEPTION_DEBUG_EVENT:
      if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
        continueStatus = DBG_EXCEPTION_NOT_HANDLED;
      break;
    default:
      break;
    }
    // The exit event is continued too before returning, so the process can finish ending.
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
      return texts;
  }
}

/// What `pipe` holds once the process that wrote to it has ended. A read to the end would wait
/// for every other holder of the write end as well: under Wine, the program's first window starts
/// the desktop process, which keeps the program's standard handles for as long as it runs.
std::string ReadWhatIsLeft(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD available = 0, got = 0;
  // Reading only when bytes are waiting, and no more than are waiting, keeps ReadFile from
  // blocking on an empty pipe whose write end is still held elsewhere.
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
         ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got,
                  nullptr) &&
         got > 0)
    text.append(buffer, got);
  return text;
}

} // namespace

std::wstring Widen(const std::string &text) {
  std::wstring wide(text.size() + 1, L'\0');
  // With length -1 the NUL is converted and counted too, so one is subtracted; a failed conversion
  // returns 0 and gives an empty string.
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
  return wide;
}

WinProcess::WinProcess(const std::string &commandLine, const std::string &workingDirectory,
                       bool debug)
    : WinProcess(Widen(commandLine), workingDirectory, debug) {}

WinProcess::WinProcess(const std::wstring &commandLine, const std::string &workingDirectory,
                       bool debug)
    : WinProcess(commandLine, WinStartOptions{workingDirectory, debug, L"", "", false}) {}

WinProcess::WinProcess(const std::string &commandLine, const WinStartOptions &options)
    : WinProcess(Widen(commandLine), options) {}

WinProcess::WinProcess(const std::wstring &commandLine, const WinStartOptions &options)
    : m_debug(options.debug) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outputWrite, errorWrite;
  Check(CreatePipe(&m_output, &outputWrite, &inherit, 1 << 16), "CreatePipe");
  // Closing the read end before the start leaves the child's standard output a pipe with no
  // reader; m_output stays null, which Finish checks for.
  if (options.standardOutputReaderGone) {
    CloseHandle(m_output);
    m_output = nullptr;
  }
  if (options.standardOutputFull) {
    // Filled without waiting, then left waiting as a program's standard output is.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    // In non-waiting mode a write that does not fit takes nothing instead of blocking, so the
    // 4096-byte loop fills until no block fits and the 1-byte loop takes the last free bytes.
    Check(SetNamedPipeHandleState(outputWrite, &mode, nullptr, nullptr), "SetNamedPipeHandleState");
    const std::string block(4096, 'x');
    DWORD written = 0;
    while (
        WriteFile(outputWrite, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) &&
        written > 0) {
    }
    while (WriteFile(outputWrite, block.data(), 1, &written, nullptr) && written > 0) {
    }
    // Back in waiting mode, the child's first write to the full pipe blocks, as against a reader
    // that never reads.
    mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    Check(SetNamedPipeHandleState(outputWrite, &mode, nullptr, nullptr), "SetNamedPipeHandleState");
  }
  if (options.standardErrorFile.empty()) {
    Check(CreatePipe(&m_error, &errorWrite, &inherit, 1 << 16), "CreatePipe");
    SetHandleInformation(m_error, HANDLE_FLAG_INHERIT, 0);
  } else {
    // CREATE_ALWAYS empties an existing file; FILE_SHARE_READ lets the test read it while the
    // child still holds it.
    errorWrite = CreateFileA(options.standardErrorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    Check(errorWrite != INVALID_HANDLE_VALUE, "CreateFile");
  }
  if (m_output != nullptr)
    SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
  // Standard input is the NUL device, so a child that reads it gets end-of-file at once.
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outputWrite;
  startup.hStdError = errorWrite;
  // lpDesktop and the command line are non-const, and CreateProcessW may write into the
  // command-line buffer, so local copies are passed.
  std::wstring desktop = options.desktop;
  if (!desktop.empty())
    startup.lpDesktop = desktop.data();
  std::wstring line = commandLine;
  const std::wstring folder = Widen(options.workingDirectory);
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                     (options.debug ? DEBUG_ONLY_THIS_PROCESS : 0) | options.creationFlags, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &m_process);
  // Saved because the CloseHandle calls may change the last error, and restored so Check reports
  // why CreateProcessW failed.
  const DWORD cause = GetLastError();
  // The parent drops its copies of the child's ends whether or not the start succeeded.
  CloseHandle(outputWrite);
  CloseHandle(errorWrite);
  CloseHandle(input);
  SetLastError(cause);
  Check(started, "CreateProcess");
}

WinProcess::~WinProcess() {
  // hProcess is null after Finish, so only a process that was never collected is terminated here.
  if (m_process.hProcess != nullptr) {
    TerminateProcess(m_process.hProcess, 255);
    CloseHandle(m_process.hProcess);
    CloseHandle(m_process.hThread);
  }
  CloseHandle(m_output);
  CloseHandle(m_error);
}

DWORD WinProcess::PendingOutput() const {
  DWORD available = 0;
  // Gives 0 when the peek fails, as with no pipe after standardOutputReaderGone.
  PeekNamedPipe(m_output, nullptr, 0, nullptr, &available, nullptr);
  return available;
}

bool WinProcess::Ends(DWORD milliseconds) const {
  return WaitForSingleObject(m_process.hProcess, milliseconds) == WAIT_OBJECT_0;
}

WinResult WinProcess::Finish() {
  WinResult result;
  // A debugged process stops at each event until it is continued, so the loop must run to its exit
  // before the wait below can succeed.
  if (m_debug)
    result.debugOutput = DriveDebugger(m_process.hProcess);
  // A run that is still going after a minute, scaled (a box that nobody answers, say), is ended,
  // so that its pipes close and the test fails instead of waiting for ever.
  if (WaitForSingleObject(m_process.hProcess, Scaled(60000)) != WAIT_OBJECT_0) {
    TerminateProcess(m_process.hProcess, kStillRunning);
    // Waiting after the termination lets GetExitCodeProcess read kStillRunning instead of a
    // process still ending.
    WaitForSingleObject(m_process.hProcess, Scaled(10000));
  }
  GetExitCodeProcess(m_process.hProcess, &result.exitStatus);
  // The pipes are drained only after the process has ended, so what it wrote last is included.
  if (m_output != nullptr)
    result.standardOutput = ReadWhatIsLeft(m_output);
  if (m_error != nullptr)
    result.standardError = ReadWhatIsLeft(m_error);
  CloseHandle(m_process.hProcess);
  CloseHandle(m_process.hThread);
  // A cleared record tells the destructor that nothing is left to terminate.
  m_process = {};
  return result;
}

void WinProcess::Kill(DWORD status) const { TerminateProcess(m_process.hProcess, status); }

std::string WindowsPath(const std::string &path) {
  // Only paths starting with '/' change: "/tmp/a" becomes "Z:\tmp\a"; relative and empty paths are
  // returned as given.
  if (path.empty() || path[0] != '/')
    return path;
  std::string windows = "Z:" + path;
  for (char &c : windows)
    if (c == '/')
      c = '\\';
  return windows;
}

WinTemporaryDirectory::WinTemporaryDirectory() {
  // The static counter keeps each directory in one process distinct.
  static int counter = 0;
  char temporary[MAX_PATH];
  GetTempPathA(sizeof temporary, temporary);
  // Process ids come round again: a folder that an earlier run left behind is passed over.
  do
    m_path = std::string(temporary) + "velmira-test-" + std::to_string(GetCurrentProcessId()) +
             "-" + std::to_string(++counter);
  while (!CreateDirectoryA(m_path.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
  // The loop ends on success or on any error other than an existing name; this check then throws
  // when no directory is there.
  Check(GetFileAttributesA(m_path.c_str()) != INVALID_FILE_ATTRIBUTES, "CreateDirectory");
}

namespace {

/// Removes `folder` (a path with the \\?\ prefix, so of any length) and everything in it.
void RemoveTree(const std::wstring &folder) {
  WIN32_FIND_DATAW found;
  // Works depth first so each folder is empty before RemoveDirectoryW; failed deletions are not
  // checked, and the folder then stays.
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Without skipping these, the walk would recurse into the folder itself and its parent.
      if (name == L"." || name == L"..")
        continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(folder + L"\\" + name);
      else
        DeleteFileW((folder + L"\\" + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

} // namespace

WinTemporaryDirectory::~WinTemporaryDirectory() { RemoveTree(L"\\\\?\\" + Widen(m_path)); }

std::string ReadWholeFile(const std::string &path) {
  // Sharing write access lets the file be read while another process has it open for writing; a
  // file that cannot be opened reads as empty, like an empty one.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return "";
  std::string text = ReadAll(file);
  CloseHandle(file);
  return text;
}

DWORD SetPermissions(const std::string &path, std::wstring dacl) {
  // Every "USER" in the SDDL is replaced by the last of shared::TrustedPrincipals() before
  // conversion.
  const std::wstring user = shared::TrustedPrincipals().back();
  for (std::size_t at = dacl.find(L"USER"); at != std::wstring::npos; at = dacl.find(L"USER", at))
    dacl.replace(at, 4, user);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return GetLastError();
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  // acl points into descriptor, so LocalFree waits until SetNamedSecurityInfoW has used it;
  // PROTECTED keeps the parent's inheritable entries out.
  GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  std::wstring wide = Widen(path);
  const DWORD result = SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  LocalFree(descriptor);
  // A failed conversion returns GetLastError; otherwise this is SetNamedSecurityInfoW's code, 0 on
  // success.
  return result;
}

namespace {

std::vector<char> VersionResource(const std::string &path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  // A size of 0 means no version resource; that and a failed read both give an empty vector.
  std::vector<char> data(size);
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, data.data()))
    data.clear();
  return data;
}

} // namespace

std::string VersionText(const std::string &path, const char *name) {
  std::vector<char> data = VersionResource(path);
  char *value = nullptr;
  UINT length = 0;
  const std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
  // A value of length 0 counts as absent; otherwise it is returned up to its NUL.
  if (data.empty() ||
      !VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void **>(&value), &length) ||
      length == 0)
    return {};
  return value;
}

std::string FixedFileVersion(const std::string &path) {
  std::vector<char> data = VersionResource(path);
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  if (data.empty() ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length))
    return {};
  // Only three of the four parts are formatted: dwFileVersionMS 0x00020005 and dwFileVersionLS
  // 0x00030007 give "2.5.3", dropping the 7.
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS));
}

std::vector<int> IconSizes(const std::string &path, int id) {
  std::vector<int> sizes;
  // As a data file the image's code never runs; only its resources are read.
  HMODULE image = LoadLibraryExA(path.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr)
    return sizes;
  // The group's directory: three 16-bit words (the last the count), then 14 bytes an image, the
  // first its width (0 for 256).
  if (HRSRC group = FindResourceA(image, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(14))) {
    const auto *bytes =
        static_cast<const unsigned char *>(LockResource(LoadResource(image, group)));
    const DWORD length = SizeofResource(image, group);
    // The count is little-endian in bytes 4 and 5, and an entry is read only if it ends inside the
    // resource: with length 34 and count 3, entries 0 and 1 end at 20 and 34 and are read, entry 2
    // would end at 48 and stops the loop.
    const int count = length >= 6 ? bytes[4] | bytes[5] << 8 : 0;
    for (int i = 0; i < count && 6 + 14 * (i + 1) <= static_cast<int>(length); ++i)
      sizes.push_back(bytes[6 + 14 * i] == 0 ? 256 : bytes[6 + 14 * i]);
  }
  FreeLibrary(image);
  return sizes;
}
