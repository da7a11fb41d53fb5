#pragma once

// The scratch tree's clean-up and the session sweep, by handles: each
// directory is opened once and what lies in it is opened relative to that
// handle, checked on the handle, and deleted through it, so a path is never
// resolved twice.

#include "core/platform/DirectoryOps.h"

namespace lv {
namespace win {

void removeTree(const QByteArray &dir, bool remove, const DirectoryOps::RemovalRetry &retry);
void sweepDir(const QByteArray &dir, const DirectoryOps::EntryVisitor &visit);
// A file or a link; a directory is not removed. 0, or -1 with errno set.
int removeEntry(const QByteArray &path);

// Wine stands in for Windows here (ntdll says so).
bool runsOnWine();

} // namespace win
} // namespace lv
