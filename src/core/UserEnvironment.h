#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

namespace lv {

// The variable in which the medium's start (autorun) lists the variables it
// changed for the launcher; the user's value of each, where there was one,
// is in userValuePrefix() + its name.
QString userListName();
QString userValuePrefix();

// The user's environment as it was before the medium's start changed it:
// each variable autorun lists back as the user had it (or gone, where the
// user had none), and autorun's notes removed. The browser gets this.
QProcessEnvironment userEnvironment(const QProcessEnvironment &given);

// The launcher's own: the given one without autorun's notes and without
// what would make the medium's Qt load the machine's plugins, styles or
// themes, or reach the server's PHP and loader.
QProcessEnvironment launcherEnvironment(const QProcessEnvironment &given);

// The server's: the launcher's, with PHP reading no ini file but the one
// the launcher renders (no scan directory, no PHPRC).
QProcessEnvironment serverEnvironment(const QProcessEnvironment &launcher);

// The Qt platform list for the launcher: of the user's QT_QPA_PLATFORM the
// entries the medium can use on this desktop (a plugin it carries, where
// `available` names any, and the display the entry needs), then native
// Wayland, X (also XWayland) and offscreen as they apply.
QByteArray choosePlatforms(const QByteArray &userChoice, bool hasX, bool hasWayland,
                           const QStringList &available);

// The platform keys of the plugins in a platforms directory's file names
// (libqxcb.so -> xcb, libqwayland-generic.so -> wayland).
QStringList platformKeys(const QStringList &fileNames);

// Takes the user's environment (kept for userEnvironment()) and makes this
// process's the launcher's. Called first thing, before Qt reads any of it.
void takeUserEnvironment();
// The environment takeUserEnvironment() found, as userEnvironment() gives it.
QProcessEnvironment keptUserEnvironment();

} // namespace lv
