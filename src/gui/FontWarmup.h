#pragma once

namespace lv {

// Loads the font configuration (fontconfig's files and caches, the medium's
// fonts scanned where their cache is new) on a thread of its own while the
// main thread connects to the display and builds the window, which needs it
// only for its first text measured. Where Qt's fonts need no fontconfig
// (Windows) it does nothing.
//
// Started before QApplication, once the environment is final: fontconfig
// reads it meanwhile, so nothing may change it until finishFontWarmup().
void startFontWarmup();

// Waits for it. Before anything measures text, and before the environment
// changes again; also run at exit(). Does nothing when not started.
void finishFontWarmup();

} // namespace lv
