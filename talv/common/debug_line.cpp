/*
 * Writes a debug line to standard error, with its control characters escaped, only when
 * VELMIRA_DEBUG is set.
 */
#include "talv/common/debug_line.h"

#include "shared/visible_text.h"

#include <cstdio>
#include <cstdlib>

namespace talv {

void DebugLine(const char *library, const std::string &text) {
  const char *wanted = std::getenv("VELMIRA_DEBUG");
  // An empty value counts as unset.
  if (wanted == nullptr || *wanted == '\0')
    return;
  std::fprintf(stderr, "TALV.dll (%s): debug: %s\n", library, shared::VisibleText(text).c_str());
}

} // namespace talv
