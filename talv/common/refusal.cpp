/*
 * Prints a refusal with its control characters escaped and returns -1, which the zero-is-answered
 * convention reads as refused.
 */
#include "talv/common/refusal.h"

#include "shared/visible_text.h"

#include <cstdio>

namespace talv {

int Refuse(const char *library, const char *reason) {
  std::fprintf(stderr, "TALV.dll (%s): %s\n", library, shared::VisibleText(reason).c_str());
  return -1;
}

} // namespace talv
