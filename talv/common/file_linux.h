// Files as the Linux TALV libraries open them.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace talv {

/// open(2) with O_CLOEXEC and O_NOCTTY added, never on descriptors 0 to 2: in a host that
/// started with one of them closed, the library's own file must not become its standard input,
/// output or error. Returns -1 with errno set on failure.
int OpenFile(const char *path, int flags, mode_t mode = 0);

/// The file that `held` (an O_PATH descriptor of `path`, whose fstat gave `status`) holds,
/// opened for `flags`: through its /proc/self/fd name, so that nothing renamed into place since
/// is opened; without /proc, by `path` without following a link, and refused (ESTALE) unless it
/// is still the file that was held. So a file's type and owner are checked before it is opened.
/// Returns -1 with errno set on failure.
int ReopenHeld(int held, const std::string &path, int flags, const struct stat &status);

/// "<path>: <what>: <the system's text for cause>"; a descriptor limit is named as such.
std::string FileError(const std::string &path, const char *what, int cause);

} // namespace talv
