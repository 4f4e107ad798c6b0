// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settings/knowndeviceoptionname_p.h"

namespace VelorScan {

namespace {

// Turns a KnownDeviceOptionName into its SANE option name by indexing a fixed table with the
// enumerator's integer value. Table and enumeration must therefore keep the same order: value 0
// gives "preview" and value 5 gives "source". When an entry is added, the count has to grow with
// it: an initialiser too many does not compile, but one too few leaves a null pointer at the end
// without an error.
const char* const optionNames[knownDeviceOptionNameCount] = {
    "preview",
    "preview-in-gray",
    "depth",
    "mode",
    "speed",
    "source",
    "backtrack",
    "tl-x",
    "tl-y",
    "br-x",
    "br-y",
    "resolution",
    "x-resolution",
    "y-resolution",
    "page-width",
    "page-height",
    "custom-gamma",
    "gamma-table",
    "red-gamma-table",
    "green-gamma-table",
    "blue-gamma-table",
    "brightness",
    "contrast",
    "grain",
    "halftoning",
    "black-level",
    "white-level",
    "white-level-r",
    "white-level-g",
    "white-level-b",
    "shadow",
    "shadow-r",
    "shadow-g",
    "shadow-b",
    "highlight",
    "highlight-r",
    "highlight-g",
    "highlight-b",
    "hue",
    "saturation",
    "filename",
    "halftone-size",
    "halftone-pattern",
    "resolution-bind",
    "negative",
    "quality-cal",
    "double-res",
    "rgb-bind",
    "threshold",
    "analog-gamma",
    "analog-gamma-r",
    "analog-gamma-g",
    "analog-gamma-b",
    "analog-gamma-bind",
    "warmup",
    "cal-exposure-time",
    "cal-exposure-time-r",
    "cal-exposure-time-g",
    "cal-exposure-time-b",
    "scan-exposure-time",
    "scan-exposure-time-r",
    "scan-exposure-time-g",
    "scan-exposure-time-b",
    "select-exposure-time",
    "cal-lamp-density",
    "scan-lamp-density",
    "select-lamp-density",
    "lamp-off-at-exit",
    "focus",
    "autofocus",
};

} // namespace

QString knownDeviceOptionNameText(KnownDeviceOptionName name)
{
    const int i = int(name);
    // Guards the array read, since a cast can produce values outside 0 to 69.
    if (i < 0 || i >= knownDeviceOptionNameCount)
        return QString();
    return QString::fromUtf8(optionNames[i]);
}

} // namespace VelorScan
