// The companion channel on POSIX systems belongs to one user, as a named event and a window on
// Windows live in the user's session: its sockets are files in a folder of the user's own,
// $XDG_RUNTIME_DIR/velmira, or $TMPDIR/velmira-<uid> (/tmp when TMPDIR is unset) for a user
// without a runtime folder. The folder must be a real folder that the user owns and that
// nobody else can enter, by its mode or an access ACL, so another user can neither reach the
// companion nor stand in for it.
#pragma once

#include "shared/file_trust_posix.h"

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace platform {

struct SocketAddress {
  sockaddr_un address;
  socklen_t length;
  const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&address); }
  const char *path() const { return address.sun_path; }
};

/// Find: a companion looks for it, and a missing folder means nobody is there. Create: a
/// companion registers, and the folder is made when missing.
using FolderUse = shared::FolderUse;

/// The address of the socket `name` in the user's companion folder. Returns false with the
/// reason in `error` when the folder cannot be used; with FolderUse::Find, a folder that does
/// not exist gives false and an empty `error`.
bool CompanionSocketAddress(const char *name, FolderUse use, SocketAddress *address,
                            std::string *error);

} // namespace platform
