/* A recording TALV.dll built the way the maker builds its library: clang in MSVC mode, linked by
 * lld-link with no C run time, importing only kernel32. It answers and logs like the recorder
 * the tests build with the project's own compiler (TALV_RECORDER_LOG, TALV_RECORDER_READS), so
 * the same end-to-end tests catch a record layout or calling convention that two compilers do
 * not agree on. Like the maker's library, it does not declare what its results mean. */
#include "talv/hardware_request.h"

#define WINAPI __stdcall
typedef void *HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;

__declspec(dllimport) DWORD WINAPI
    GetEnvironmentVariableA(const char *name, char *buffer, DWORD size);
__declspec(dllimport) HANDLE WINAPI
    CreateFileA(const char *name, DWORD access, DWORD share, void *security, DWORD disposition,
                DWORD flags, HANDLE templateFile);
__declspec(dllimport) BOOL WINAPI
    WriteFile(HANDLE file, const void *data, DWORD size, DWORD *written, void *overlapped);
__declspec(dllimport) BOOL WINAPI CloseHandle(HANDLE handle);

enum {
  kFileAppendData = 0x0004,
  kShareReadWrite = 0x0003,
  kOpenAlways = 4,
  kNormal = 0x80,
};
#define INVALID_HANDLE ((HANDLE)(intptr_t)-1)

static int g_reads;

static int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

/* The answer to read number `index` from the comma-separated hex bytes of TALV_RECORDER_READS
 * (default 1f), the last one repeating: a byte, or -1 ("-") for none. */
static int ReadAnswer(int index) {
  char list[128];
  const DWORD length = GetEnvironmentVariableA("TALV_RECORDER_READS", list, sizeof list);
  const char *entry = length > 0 && length < sizeof list ? list : "1f";
  for (int i = 0; i < index; ++i) {
    const char *next = entry;
    while (*next != '\0' && *next != ',')
      ++next;
    if (*next == '\0')
      break;
    entry = next + 1;
  }
  if (*entry == '-')
    return -1;
  int value = 0;
  for (int digit; (digit = HexDigit(*entry)) >= 0; ++entry)
    value = value * 16 + digit;
  return value & 0xFF;
}

static char *AppendHex(char *out, unsigned value) {
  static const char kDigits[] = "0123456789abcdef";
  *out++ = kDigits[(value >> 4) & 0xF];
  *out++ = kDigits[value & 0xF];
  return out;
}

static char *AppendText(char *out, const char *text) {
  while (*text != '\0')
    *out++ = *text++;
  return out;
}

static char *AppendDecimal(char *out, uint32_t value) {
  char digits[10];
  int count = 0;
  do
    digits[count++] = (char)('0' + value % 10);
  while ((value /= 10) != 0);
  while (count > 0)
    *out++ = digits[--count];
  return out;
}

/* One log line, as the project's recorder writes it: "b0 in=bb out=buf/1". */
static void Record(const HardwareRequest *request) {
  char path[520];
  const DWORD length = GetEnvironmentVariableA("TALV_RECORDER_LOG", path, sizeof path);
  if (length == 0 || length >= sizeof path)
    return;
  char line[96];
  char *out = AppendHex(line, request->functionCode);
  out = AppendText(out, " in=");
  const unsigned char *input = (const unsigned char *)request->pInput;
  for (uint32_t i = 0; input != NULL && i < request->inputLength && i < 16; ++i)
    out = AppendHex(out, input[i]);
  out = AppendText(out, request->pOutput != NULL ? " out=buf/" : " out=null/");
  out = AppendDecimal(out, request->outputLength);
  *out++ = '\n';

  HANDLE log =
      CreateFileA(path, kFileAppendData, kShareReadWrite, NULL, kOpenAlways, kNormal, NULL);
  if (log == INVALID_HANDLE)
    return;
  DWORD written;
  WriteFile(log, line, (DWORD)(out - line), &written, NULL);
  CloseHandle(log);
}

__declspec(dllexport) int __cdecl TALVEvaluate(HardwareRequest request) {
  Record(&request);
  if (request.functionCode == TALV_READ_STATUS && request.pOutput != NULL &&
      request.outputLength >= 1) {
    const int answer = ReadAnswer(g_reads++);
    if (answer >= 0)
      *(unsigned char *)request.pOutput = (unsigned char)answer;
  }
  return 0;
}
