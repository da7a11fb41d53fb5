#pragma once

#include <QList>
#include <QString>
#include <optional>

// The scratch directory's life: where it goes, its preparation, its removal,
// and the sweep of the session files left beside it.
namespace lv {

// The writable directory for the scratch directory, tried in this order:
// TEMP (unless USERPROFILE holds characters PHP cannot take), PUBLIC, the
// sub-directories of ALLUSERSPROFILE that take a probe file, ALLUSERSPROFILE,
// the root directory. A place where the scratch name belongs to another user
// is passed over. std::nullopt when none is left; *takenByOthers then says
// whether a place was passed over for that reason.
std::optional<QString> chooseScratchBase(const QString &scratchName, bool *takenByOthers = nullptr);

// The directory whose session files the close sweeps: TEMP as the platform
// reads it. The server is given it as its temporary directory, so that PHP
// keeps its sessions there by default.
QString sessionDir();

// Creates dir, empties a leftover one or replaces what stands in its place.
// true when dir is then a real directory owned by us.
bool prepareScratchDir(const QString &dir);

// Deletes the content of dir depth-first, and dir itself when remove is set,
// retrying its removal with growing pauses. Links are removed, never entered.
void cleanUpTree(const QString &dir, bool remove);

// Deletes the PHP session files in dir, never through a link: regular files
// of our own user, and (for root) those of a user in serverUsers, the users
// our server's processes ran as, that our server wrote (written, by name);
// another program's of that user stay.
void sweepSessionFiles(const QString &dir, const QList<qint64> &serverUsers,
                       const QList<QByteArray> &written);

} // namespace lv
