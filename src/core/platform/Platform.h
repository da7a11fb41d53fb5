#pragma once

// The operations the launcher needs from the operating system, by concern.
// The launcher's classes reach the OS only through here, so a test can put a
// fake in place to produce failures that cannot be produced for real.
//
//   EnvironmentOps  variables, working directory, where media are mounted
//   DirectoryOps    paths, directories, the clean-up's and the sweep's removals
//   ServerDirOps    the server's writable place in the scratch directory
//   FileOps         files as byte streams (File)
//   SocketOps       the probe of the server's port (Socket)
//   ProcessOps      the server's process group and its members (ProcessHandle)
//   GuardOps        the run's mark, the close's sweep, the guard process
//   InstanceOps     one launcher per user: the lock and the front door (Door)
//   SignalOps       the end signals and the medium's waiting start
#include "core/platform/DirectoryOps.h"
#include "core/platform/EnvironmentOps.h"
#include "core/platform/FileOps.h"
#include "core/platform/GuardOps.h"
#include "core/platform/InstanceOps.h"
#include "core/platform/ProcessOps.h"
#include "core/platform/ServerDirOps.h"
#include "core/platform/SignalOps.h"
#include "core/platform/SocketOps.h"

namespace lv {

// One implementation per OS answers them all; callers reach every operation
// through platform().
class Platform : public EnvironmentOps,
                 public DirectoryOps,
                 public ServerDirOps,
                 public FileOps,
                 public SocketOps,
                 public ProcessOps,
                 public GuardOps,
                 public InstanceOps,
                 public SignalOps
{
};

// The platform in force. The default is the one chosen at build time.
Platform &platform();
// Puts p in force (nullptr restores the default); returns the previous one.
Platform *setPlatform(Platform *p);

} // namespace lv
