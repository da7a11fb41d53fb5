#pragma once

#include <QByteArray>

namespace lv {

// The application's writable place in the scratch directory.
class ServerDirOps
{
public:
    virtual ~ServerDirOps() = default;

    // Makes the new directory name in the scratch directory scratch for the
    // server's PHP: writable by the user its workers run as and by nobody
    // else. That is the effective user; for root the medium's workers' user
    // (User #65534), to whose group scratch is then opened for passage only.
    // false when it cannot be made so.
    virtual bool makeServerDir(const QByteArray &scratch, const QByteArray &name) = 0;
    // Copies the directory from to base/relative (base made by
    // makeServerDir; relative's folders are made as needed), everything with
    // base's owner: sub-directories and regular files, dot names included;
    // anything else (a link, a device) is left out, never followed. false
    // when something could not be copied whole.
    virtual bool copyTreeInto(const QByteArray &from, const QByteArray &base, const QByteArray &relative) = 0;
    // Removes dir with everything in it, dot names included, by descriptors
    // and never through a link; enters only directories of the effective
    // user or, for root, of the workers' user, and only in a directory of
    // the effective user's (the scratch directory, not a link to one).
    virtual void removeServerDir(const QByteArray &dir) = 0;
};

} // namespace lv
