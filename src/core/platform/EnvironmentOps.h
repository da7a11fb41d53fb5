#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace lv {

// The environment, the working directory and the medium's place.
class EnvironmentOps
{
public:
    enum AccessMode { Read = 4, Write = 2 };

    virtual ~EnvironmentOps() = default;

    // 0 when the access is allowed.
    virtual int access(const QByteArray &path, AccessMode mode) = 0;
    // std::nullopt when unset. TEMP falls back to TMPDIR, then /tmp.
    virtual std::optional<QByteArray> getEnv(const char *name) = 0;
    // std::nullopt when the directory cannot be determined.
    virtual std::optional<QByteArray> currentDir() = 0;
    // 0 on success.
    virtual int changeDir(const QByteArray &path) = 0;
    // Where the desktop mounts removable media (DVDs, sticks), in mount order.
    virtual QList<QByteArray> mediaMountPoints() = 0;
};

} // namespace lv
