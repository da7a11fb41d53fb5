#pragma once

#include "core/platform/Handles.h"

#include <QByteArray>

namespace lv {

// Files, as byte streams.
class FileOps
{
public:
    // Read: only a regular file opens (a FIFO, a device or a directory does
    // not), and the open never waits. Write: creates or truncates a file,
    // never through a link. CreateNew: creates a file that does not exist yet,
    // never through a link.
    enum class FileMode { Read, Write, CreateNew };

    virtual ~FileOps() = default;

    virtual File openFile(const QByteArray &path, FileMode mode) = 0;
    virtual qint64 readFile(OpenFile &file, char *buffer, qint64 size) = 0;
    // fgets: at most size - 1 bytes up to and including a line feed, then a
    // zero byte. false at the end of the file or on a read error.
    virtual bool readLine(OpenFile &file, char *buffer, int size) = 0;
    // The bytes written: fewer than size when the file system refused the
    // rest (a full disk).
    virtual qint64 writeFile(OpenFile &file, const char *data, qint64 size) = 0;
    // Closes file now; false when the close reported that data was lost.
    static bool close(File &file);
    // For the handles only: closes and frees.
    virtual bool closeFile(OpenFile *file) = 0;
    // The size of an open regular file (at least as it was when opened); -1
    // for anything else (a device, a FIFO, a socket), which a reader that
    // wants a file's end must not read.
    virtual qint64 regularFileSize(OpenFile &file) = 0;
    // Advice: the file is about to be read once from start to end.
    virtual void readAhead(OpenFile &file) = 0;
};

} // namespace lv
