#pragma once

#include <QByteArray>
#include <QList>
#include <functional>

namespace lv {

// Directories, the scratch directory's clean-up and the sweep.
class DirectoryOps
{
public:
    enum class PathType { Absent, Directory, Other };
    enum class EntryType { Directory, Regular, Link, Other };
    struct DirEntry {
        QByteArray name;
        EntryType type = EntryType::Other; // the entry itself, a link not followed
        // Belongs to the effective user.
        bool own = false;
        // Its owner's user id, -1 where the platform names none.
        qint64 owner = -1;
        // When its content last changed, in ms since the epoch; 0 when unknown.
        qint64 changedMs = 0;
        // The same to the nanosecond, where the platform gives it; else 0.
        qint64 changedNs = 0;
    };
    // Told of every failed directory removal of removeTree: its path, the
    // attempt (1 for the first) and errno. true: try once more.
    using RemovalRetry = std::function<bool(const QByteArray &dir, int attempt, int err)>;
    // Told of every entry of a directory; true: remove it.
    using EntryVisitor = std::function<bool(const DirEntry &entry)>;

    virtual ~DirectoryOps() = default;

    // Does not follow a symbolic link: a link is Other.
    virtual PathType pathType(const QByteArray &path) = 0;
    // A real directory (not a link) owned by the effective user.
    virtual bool isOwnDirectory(const QByteArray &path) = 0;
    virtual int makeDir(const QByteArray &path) = 0;
    // 0 or -1; on failure *err receives errno.
    virtual int removeDir(const QByteArray &path, int *err) = 0;
    virtual int removeFile(const QByteArray &path) = 0;
    // Sets the modification time of path itself (never a link's target);
    // its access time stays. 0 on success.
    virtual int setModifiedTime(const QByteArray &path, qint64 seconds, qint64 nanoseconds) = 0;
    // Between two attempts at a removal.
    virtual void sleepMs(int ms) = 0;

    // The whole tree below dir, depth first in the order of the names
    // without regard to case, and dir itself when remove is set. Works by
    // descriptors: every directory is opened without following a link, its
    // owner checked on the open directory (only the effective user's are
    // entered), and its entries removed relative to it, so a link swapped in
    // meanwhile is removed, never followed. Entries whose name begins with a
    // dot stay, as hidden ones. A link at dir itself is removed (with
    // remove), a directory of another user is left whole.
    virtual void removeTree(const QByteArray &dir, bool remove, const RemovalRetry &retry) = 0;
    // Lists dir (names beginning with a dot left out) in the order of the
    // names without regard to case. An entry the visitor asks for is removed
    // only when it is a regular file that is own (or, for root, belongs to
    // one of the users in alsoOf), never through a link.
    virtual void sweepDir(const QByteArray &dir, const QList<qint64> &alsoOf, const EntryVisitor &visit) = 0;
    // Something stands at path (a link is not followed) that belongs to
    // another user.
    virtual bool ownedByOther(const QByteArray &path) = 0;
    // Watches dir for files that are written and closed, so that the close
    // knows which session files of another user its own server wrote. Only
    // where the watch can tell who wrote (root); a handle to wait on for
    // reading, -1 when none.
    virtual qintptr watchWriters(const QByteArray &dir) = 0;
    // The names of the files in the watched directory written since the
    // last call by a process of group or one carrying mark; the guard is
    // told them too. Never blocks.
    virtual QList<QByteArray> takeWriters(qintptr watch, qint64 group, const QByteArray &mark) = 0;
    virtual void closeWatch(qintptr watch) = 0;
};

} // namespace lv
