/*
 * Builds the path of the plugin directory beside argv0, made absolute but not checked for
 * existence.
 */
#include "core/Runtime.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

QString lv::bundledPluginDir(const char *argv0)
{
    if (!argv0 || !std::strchr(argv0, '/'))
        return QString();
    return QFileInfo(QFile::decodeName(argv0)).absolutePath() + QStringLiteral("/plugins");
}
