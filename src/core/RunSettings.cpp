#include "core/RunSettings.h"

#include "core/Probe.h"

#include <QCoreApplication>

namespace lv {

namespace {

// The settings are the window's entries of the catalogue.
QString setting(const char *key)
{
    return QCoreApplication::translate("LvWindow", key);
}

} // namespace

RunSettings readRunSettings()
{
    RunSettings settings;
    settings.serverCommand = setting("startapache");
    settings.browserCommand = setting("startfirefox");
    settings.iniTemplate = setting("php5-ini-template");
    settings.scratchName = setting("zqt-hrn-apache-vx0815");
    // A catalogue without the entry gives back its key: no folder then.
    settings.writable = setting("writable");
    if (settings.writable == QLatin1String("writable"))
        settings.writable.clear();
    settings.port = serverPortOf(setting("port"));
    return settings;
}

} // namespace lv
