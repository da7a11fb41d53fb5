#pragma once

namespace lv {

// The failures of a run. The window declares them as its own (it derives
// from this), so that both it and the run without a window name them alike.
struct StartErrorCodes {
    enum StartErrors {
        eSTART_GetPWD,
        eSTART_EnvTemp,
        eSTART_EmptyPhpIni,
        eSTART_MissPhpIni,
        eSTART_Apache,
        eKILL_Apache,
        eDIED_Apache,
        eSTART_FireFox,
        // Something else answers on the server's port before our start.
        eSTART_PortTaken,
        // A path the server's command line cannot carry (the run's errorDetail names it).
        eSTART_PathQuote,
        eSTART_TempTaken, // every place for the scratch directory has it owned by another user
        // php.ini could not be written whole into the scratch directory (errorDetail: the place).
        eSTART_TempFull,
        // A path holding what php.ini or the server's configuration give meaning to (errorDetail).
        eSTART_PathChars,
        // The medium's catalogue is there but damaged: the built-in one cannot run its edition.
        eSTART_Catalogue,
    };
};

} // namespace lv
