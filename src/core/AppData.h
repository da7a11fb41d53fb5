#pragma once

#include <QString>
#include <QStringList>

// The application's writable place of a run: a directory in the scratch
// directory that PHP knows as LORVANE_DATA, seeded from the folders of the
// medium's htdocs/ the edition lists, and removed with the scratch directory.
namespace lv {

// The environment variable that names it to the server and PHP.
inline const char *appDataName()
{
    return "LORVANE_DATA";
}

// Its path in the scratch directory tmpDir.
QString appDataDir(const QString &tmpDir);

// PHP's session files of a run: a directory beside it that the medium's
// php.ini names as ${LORVANE_SESSIONS}. They go with the scratch directory,
// and another launcher's close (one user's second edition, in the same TEMP)
// has nothing of this run's to sweep.
inline const char *sessionsName()
{
    return "LORVANE_SESSIONS";
}
QString sessionsDir(const QString &tmpDir);

// The folders of the setting, blank-separated paths relative to htdocs/
// with '/' between their parts. A word that is absolute or climbs out of
// htdocs/ names nothing of the application's and is left out; so is the
// setting's own key, which a catalogue without the setting gives back.
QStringList writableFolders(const QString &setting, const QString &key);

// Makes the place and the sessions' directory afresh in tmpDir, both for
// the user the server's PHP runs as (a leftover of a killed run goes first),
// and copies each folder of htdocs/ below the working directory into it,
// under the same relative path; an absent folder is left out. false when
// the place cannot be made or a copy is not whole.
bool prepareAppData(const QString &tmpDir, const QStringList &folders);

// Removes the place and the sessions' directory with everything in them,
// dot files and what the server's workers made included.
void removeAppData(const QString &tmpDir);

} // namespace lv
