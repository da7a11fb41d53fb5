#include "lv/TextRules.h"

#include "platform/PathStyle.h"

#include <climits>

namespace lv {

const QString mediumPlaceholder = QStringLiteral("E:\\portable_apache\\");
const QString tempPlaceholder = QStringLiteral("%TEMP%");

void replacePlaceholder(QString &text, const QString &placeholder, const QString &replacement)
{
    if (placeholder.isEmpty())
        return;
    qsizetype pos = 0;
    while ((pos = text.indexOf(placeholder, pos, Qt::CaseSensitive)) >= 0) {
        text.replace(pos, placeholder.size(), replacement);
        pos += replacement.size();
    }
}

QString joinPath(const QString &dir, const QString &name)
{
    if (dir.endsWith(QLatin1Char('\\')) || dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char(pathSeparator) + name;
}

QString quoteForCommand(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\"\""));
    return quoted;
}

bool hasBadPhpChars(const QByteArray &bytes)
{
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b > 125)
            return true;
    }
    return false;
}

SessionEntry classifySessionEntry(const QString &baseName, bool isDirectory)
{
    if (baseName.isEmpty() || isDirectory || !baseName.startsWith(QLatin1String("sess_")))
        return SessionEntry::Other;
    if (baseName.size() < 6)
        return SessionEntry::Traced;
    const QChar c = baseName.at(5);
    const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                     || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                     || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    return hex ? SessionEntry::Delete : SessionEntry::Traced;
}

ChildPid scanChildPid(const QString &log)
{
    ChildPid found;
    found.index = static_cast<int>(log.indexOf(QLatin1String("Child "), 0, Qt::CaseSensitive));
    if (found.index < 0)
        return found;
    for (qsizetype i = found.index + 6; i < log.size(); ++i) {
        const QChar c = log.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        if (found.pid < 0)
            continue; // overflowed: keep consuming the digits, name no process
        const int digit = c.unicode() - '0';
        if (found.pid > (INT_MAX - digit) / 10)
            found.pid = -1;
        else
            found.pid = found.pid * 10 + digit;
    }
    return found;
}

} // namespace lv
