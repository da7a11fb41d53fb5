#include "core/BrowserEnd.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace lv {

namespace {
constexpr qsizetype tailBytes = 4096;
constexpr qsizetype reasonLines = 5;
} // namespace

bool browserStartFailed(bool normalExit, int exitCode, qint64 ranMs)
{
    if (!normalExit || exitCode == 0)
        return false;
    if (exitCode == 126 || exitCode == 127)
        return true;
    // 128 + the signal, as a shell reports a child it ended: HUP, INT, KILL, TERM.
    if (exitCode == 129 || exitCode == 130 || exitCode == 137 || exitCode == 143)
        return false;
    return ranMs >= 0 && ranMs < browserFailWindowMs;
}

QByteArray fileTail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const qint64 size = file.size();
    if (size > tailBytes && !file.seek(size - tailBytes))
        return QByteArray();
    QByteArray tail = file.read(tailBytes);
    // Cut at a line's start, so no half line (or half character) is left.
    if (size > tailBytes) {
        const qsizetype nl = tail.indexOf('\n');
        if (nl >= 0)
            tail.remove(0, nl + 1);
    }
    return tail;
}

QString browserReason(const QByteArray &tail)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(tail).split(QLatin1Char('\n'))) {
        const QString text = line.trimmed();
        if (!text.isEmpty())
            lines.append(text);
    }
    while (lines.size() > reasonLines)
        lines.removeFirst();
    if (lines.isEmpty())
        return QString();
    // The tag only when every line carries the same one: it is the script's
    // name then, not a word of the sentence.
    static const QRegularExpression tagged(QStringLiteral("^([A-Za-z0-9._-]+): (.+)$"));
    QString tag;
    QStringList texts;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = tagged.match(line);
        if (!m.hasMatch() || (!tag.isEmpty() && m.captured(1) != tag))
            return lines.join(QLatin1Char('\n'));
        tag = m.captured(1);
        texts.append(m.captured(2));
    }
    return texts.join(QLatin1Char('\n'));
}

} // namespace lv
