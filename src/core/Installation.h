#pragma once

namespace lv {

// What the start page shows instead of its start button. The window
// declares them as its own (it derives from this).
struct InstallationCodes
{
    enum InstallationStatus { eMISS_FILES, eMISS_TEMP, eMISS_ACCESS, eMISS_ALLOKAY };
};
using InstallationStatus = InstallationCodes::InstallationStatus;

// Whether the working directory holds the server's and PHP's folders and
// TEMP names a writable directory; the first test that fails decides.
// Changes nothing.
InstallationStatus checkInstallation();

} // namespace lv
