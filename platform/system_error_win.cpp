#include "platform/system_error_win.h"

#include <windows.h>

namespace platform {

std::string SystemErrorText(unsigned long code, const std::string &object) {
  char buffer[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, sizeof buffer, nullptr);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                        buffer[length - 1] == ' ' || buffer[length - 1] == '.'))
    --length;
  if (length == 0)
    return "error " + std::to_string(code);
  // The inserts are left as they stand when the text is fetched (a message may hold more than
  // the caller can fill); the one for the object is filled here.
  std::string text(buffer, length);
  for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) {
    text.replace(at, 2, object);
    at += object.size();
  }
  return text;
}

std::string NamedObjectErrorText(unsigned long code) {
  return code == ERROR_INVALID_HANDLE ? "the name is held by an object of another kind"
                                      : SystemErrorText(code);
}

} // namespace platform
