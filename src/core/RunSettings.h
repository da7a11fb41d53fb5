#pragma once

#include <QString>

namespace lv {

// The edition's settings a run works with, read once when the run is made;
// a test may fill them itself.
struct RunSettings
{
    // The server's command line, with the medium and scratch placeholders.
    QString serverCommand;
    // The browser's command line, relative to the medium's root.
    QString browserCommand;
    // The php.ini template, relative to the medium's root.
    QString iniTemplate;
    // The scratch directory's name inside its base.
    QString scratchName;
    // The application's writable folders below htdocs/, blank-separated;
    // empty for none.
    QString writable;
    // Where the server listens on 127.0.0.1 (its httpd.conf says so too).
    quint16 port = 8081;
};

// The settings as the installed catalogue gives them (the window's entries).
RunSettings readRunSettings();

} // namespace lv
