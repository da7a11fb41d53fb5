#include "lv/BrowserEnd.h"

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

void keepTail(QByteArray *tail, const QByteArray &more)
{
    tail->append(more);
    if (tail->size() <= tailBytes)
        return;
    // Cut at a line's start, so no half line (or half character) is left.
    qsizetype from = tail->size() - tailBytes;
    const qsizetype nl = tail->indexOf('\n', from);
    from = nl < 0 ? from : nl + 1;
    tail->remove(0, from);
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
