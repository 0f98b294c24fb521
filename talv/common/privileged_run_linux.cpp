/*
 * Tells from the process's ids and the kernel's AT_SECURE flag whether the run is privileged.
 */
#include "talv/common/privileged_run.h"

#include <sys/auxv.h>
#include <unistd.h>

namespace talv {

bool PrivilegedRun() {
  return getuid() == 0 || geteuid() == 0 || getuid() != geteuid() || getgid() != getegid() ||
         getauxval(AT_SECURE) != 0;
}

} // namespace talv
