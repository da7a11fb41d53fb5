#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>

// A list of Latin-1 literals, short enough for a table row.
inline QStringList L(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromLatin1(item);
    return list;
}
