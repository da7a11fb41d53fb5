#pragma once

#include "core/platform/MarkName.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace lv {

// The run's mark, the close's sweep and the guard.
class GuardOps
{
public:
    // What the guard removes should the launcher end before its close has:
    // the scratch directory, the session files of our user in the session
    // directory; and a file of the medium it reads then, to tell the user
    // when the medium cannot be read any more (it was pulled).
    enum class GuardPath { Medium, Scratch, Sessions };

    virtual ~GuardOps() = default;

    // Every process the server starts carries this mark in its environment
    // (serverMarkName()=mark), also the ones that leave its group or session.
    // One mark per launcher process, random, fixed at the first call.
    virtual QByteArray runMark() = 0;
    // Ends every process that carries mark, and the group when a process of
    // it carries the mark: the server's own processes at once, the others
    // (what a page started) asked first and given a moment to save. Waits
    // at most ms until each is really gone; true when none is left. The
    // users they ran as, read before they were signalled, are added to
    // *accounts (when given).
    virtual bool endServerProcesses(const QByteArray &mark, qint64 group, int ms, QList<qint64> *accounts) = 0;
    // A server left by an earlier, killed run: a live process of group that
    // runs program (the server's executable) and carries a mark of a
    // launcher that has ended (by its id and start time: an id that another
    // process has taken since does not keep it alive). Its mark, or std::nullopt when group holds no
    // such process.
    virtual std::optional<QByteArray> leftoverServerMark(qint64 group, const QByteArray &program) = 0;
    // The users the server's leader and its direct children run as now
    // (a server that dies before the close leaves none to read then).
    // Empty where the platform names no users.
    virtual QList<qint64> serverUsers(qint64 group) = 0;

    // A guard process that outlives a killed or crashed launcher just long
    // enough to end every process carrying runMark(). Needed before the
    // server starts; once started, later calls do nothing. The guard makes
    // only async-signal-safe calls, so threads may run. false when it could
    // not start.
    virtual bool startGuard() = 0;
    // The run is real (its window is up): the guard now ends what earlier
    // runs of this user left whose launcher has ended. A second start or a
    // usage text never asks, so they touch nothing of anyone's.
    virtual void guardSweepEndedRuns() = 0;
    // Tells the guard the server's group, so it can end it too.
    virtual void guardServerGroup(qint64 group) = 0;
    virtual void guardPath(GuardPath what, const QByteArray &path) = 0;
    // The run has ended and everything of it is gone (processes, files, the
    // instance's files): the guard ends now and does nothing.
    virtual void stopGuard() = 0;
};

} // namespace lv
