/*
 * Converts paths with QFile's file name encoding, in both directions.
 */
#include "core/OsText.h"

#include <QFile>

namespace lv {

QByteArray toOs(const QString &path)
{
    return QFile::encodeName(path);
}

QString fromOs(const QByteArray &path)
{
    return QFile::decodeName(path);
}

} // namespace lv
