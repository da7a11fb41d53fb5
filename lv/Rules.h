#pragma once

// The launcher's rules that need no window, so that they can be tested alone.
#include "lv/AppData.h"
#include "lv/ErrorLog.h"
#include "lv/OsText.h"
#include "lv/PhpIni.h"
#include "lv/Probe.h"
#include "lv/ScratchDir.h"
#include "lv/TextRules.h"
