// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/processedpage.h>

#include "runtime/startup_p.h"

#include <iterator>

namespace VelorScan {

// Makes both types usable by name in queued signals; QMetaType::type() gives 0 for an unknown
// name, so a repeated call registers nothing.
void registerProcessingMetaTypes()
{
    if (!QMetaType::type("VelorScan::PageOutcome"))
        qRegisterMetaType<PageOutcome>("VelorScan::PageOutcome");
    if (!QMetaType::type("VelorScan::ProcessedPage"))
        qRegisterMetaType<ProcessedPage>("VelorScan::ProcessedPage");
}

} // namespace VelorScan

QDebug operator<<(QDebug debug, VelorScan::PageOutcome outcome)
{
    // Indexed by the enumerator's value, so the order must follow PageOutcome: 2 picks
    // "NoDocumentFound".
    static const char* const texts[] = { "Processed", "Blank", "NoDocumentFound" };
    const int value = int(outcome);
    if (value >= 0 && value < int(std::size(texts))) {
        // Restores the caller's stream settings on leaving the block, undoing noquote().
        QDebugStateSaver saver(debug);
        debug.noquote() << texts[value];
    }
    return debug;
}
