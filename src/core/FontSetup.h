#pragma once

#include <QByteArray>
#include <QList>

namespace lv {

// The font configuration of a run from the medium: the machine's own
// (fonts.conf), with the medium's fonts folder added and the caches in
// cacheDir.
QByteArray fontConfiguration(const QByteArray &cacheDir, const QByteArray &mediumFonts);

// The folders at and below roots that fontconfig 2.13 would mark with a
// .uuid file (writable, with no mark yet), each with its modification time,
// in the form uuidMarks() reads. Hidden folders are left out, as fontconfig
// scans none.
QByteArray unmarkedFontDirs(const QList<QByteArray> &roots);

// For a start from the medium (LORVANE_MEDIUM_FONTS names its fonts): makes
// the directory LORVANE_FONT_CACHE names, with the configuration, the list
// for removeFontCache() and FONTCONFIG_FILE naming it. Where it cannot be
// made, the run goes on with the machine's configuration. Before
// fontconfig reads its configuration.
void setUpFonts();

// Removes what runs that were killed left beside this run's font directory
// (their font directories and the start's files, lorvane-said.PID), each
// named by the process id of its start: those whose start or launcher is
// gone. Once the window is up.
void sweepFontCaches();

} // namespace lv
