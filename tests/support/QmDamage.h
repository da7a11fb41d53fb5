#pragma once

#include <QByteArray>

// A compiled catalogue with every hash of its lookup table changed: each
// block and offset stays in place, so its structure is sound, but no lookup
// finds its message, as in a copy damaged in just those bytes.
inline QByteArray scrambleQmHashes(QByteArray qm)
{
    int pos = 16; // past the magic
    while (pos + 5 <= qm.size()) {
        const uchar tag = uchar(qm.at(pos));
        const quint32 length =
            (quint32(uchar(qm.at(pos + 1))) << 24) | (quint32(uchar(qm.at(pos + 2))) << 16) |
            (quint32(uchar(qm.at(pos + 3))) << 8) | quint32(uchar(qm.at(pos + 4)));
        pos += 5;
        if (tag == 0x42) { // the hashes: 4 bytes of hash, 4 of offset each
            for (quint32 e = 0; e + 8 <= length; e += 8)
                qm[pos + int(e)] = char(qm.at(pos + int(e)) ^ 0x5a);
        }
        pos += int(length);
    }
    return qm;
}
