// How velmira loads TALV.dll on POSIX systems, in the two steps that the tests reach: the file
// is opened and checked first, then exactly that open file is loaded.
#pragma once

#include <string>

namespace platform {

/// Opens `folder`/`fileName` for loading. Returns its descriptor (close-on-exec) with the path
/// it was opened by in `path`. Returns -1 with `error` untouched when the folder holds no such
/// file, and -1 with the reason in `error` when it holds one that cannot be relied on: not a
/// regular file (which is then never opened), or a file, or a folder on its way from "/", that
/// somebody other than root and the user could replace (another owner; everybody, a group
/// other than root's, or a user or group that the access ACL names may write), or a symbolic
/// link on the way that another user owns in a folder where others can create entries. `path`
/// is the file's real path, every link followed.
int OpenTrustedLibrary(const std::string &folder, const char *fileName, std::string *path,
                       std::string *error);

/// Loads the library open on `descriptor` (opened by OpenTrustedLibrary from `path`) through
/// `descriptorFolder` (normally "/proc/self/fd/"), so that the file loaded is the file checked.
/// Where that folder is missing, `path` is loaded instead, and refused unless it is still the
/// same file. Returns null with the reason in `error`. The descriptor stays open.
void *LoadOpenedLibrary(int descriptor, const std::string &path, const char *descriptorFolder,
                        std::string *error);

} // namespace platform
