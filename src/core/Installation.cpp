/*
 * Checks what a start of the server needs, by relative names: the answer depends on the working
 * directory at the call, so enterMedium belongs before it.
 */
#include "core/Installation.h"

#include "core/platform/Platform.h"

#include <QByteArray>

#include <optional>

namespace lv {

InstallationStatus checkInstallation()
{
    Platform &p = platform();
    if (p.access(QByteArrayLiteral("apache22"), Platform::Read) != 0)
        return InstallationCodes::eMISS_FILES;
    if (p.access(QByteArrayLiteral("php5"), Platform::Read) != 0)
        return InstallationCodes::eMISS_FILES;
    // A TEMP that is not set and one that cannot be written give different codes.
    const std::optional<QByteArray> temp = p.getEnv("TEMP");
    if (!temp)
        return InstallationCodes::eMISS_TEMP;
    if (p.access(*temp, Platform::Write) != 0)
        return InstallationCodes::eMISS_ACCESS;
    return InstallationCodes::eMISS_ALLOKAY;
}

} // namespace lv
