// Whether the environment may steer what a Linux TALV library of the project touches.
#pragma once

namespace talv {

/// Whether this run has privileges that its environment must not steer: it runs as root, its
/// real and effective ids differ, or the kernel marks it as secure (set-user-ID, set-group-ID,
/// file capabilities). Its environment may come from somebody else: sudo keeps variables that
/// it does not know, su without "-" and scripts pass the caller's on.
bool PrivilegedRun();

} // namespace talv
