// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/scanstatus.h>

namespace {

// Prints the two status enumerations to QDebug by looking their numbers up in tables of names,
// whose order must follow the enumerators' values. A number outside its table yields null, and the
// operators then leave the stream untouched.
const char* scanStatusText(int value)
{
    static const char* const texts[]
        = { "Ok", "AccessDenied", "Jammed", "NoDocuments", "CoverOpen", "Cancelled", "Failed" };
    return value >= 0 && value < int(std::size(texts)) ? texts[value] : nullptr;
}

const char* openStatusText(int value)
{
    static const char* const texts[] = { "Ok", "AccessDenied", "Failed" };
    return value >= 0 && value < int(std::size(texts)) ? texts[value] : nullptr;
}

} // namespace

QDebug operator<<(QDebug debug, VelorScan::ScanStatus status)
{
    if (const char* text = scanStatusText(int(status))) {
        // Keeps noquote() from outlasting this one output.
        QDebugStateSaver saver(debug);
        debug.noquote() << text;
    }
    return debug;
}

QDebug operator<<(QDebug debug, VelorScan::OpenStatus status)
{
    if (const char* text = openStatusText(int(status))) {
        QDebugStateSaver saver(debug);
        debug.noquote() << text;
    }
    return debug;
}
