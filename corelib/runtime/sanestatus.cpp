// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/sanestatus_p.h"

#include <KLocalizedString>

namespace VelorScan {

// Translates numeric SANE statuses into ScanStatus values, user-visible texts and names for debug
// output. Statuses travel as plain ints, and each function tests the range before it indexes a
// table or casts to SANE_Status, with a fallback for numbers outside it. The two tables are
// indexed by the status number, so their entries must stay in the order of SANE_Status.
ScanStatus scanStatusFromSane(int status)
{
    static const ScanStatus table[] = {
        Ok, // SANE_STATUS_GOOD
        Failed, // SANE_STATUS_UNSUPPORTED
        Cancelled, // SANE_STATUS_CANCELLED
        Failed, // SANE_STATUS_DEVICE_BUSY
        Failed, // SANE_STATUS_INVAL
        Failed, // SANE_STATUS_EOF
        Jammed, // SANE_STATUS_JAMMED
        NoDocuments, // SANE_STATUS_NO_DOCS
        CoverOpen, // SANE_STATUS_COVER_OPEN
        Failed, // SANE_STATUS_IO_ERROR
        Failed, // SANE_STATUS_NO_MEM
        AccessDenied, // SANE_STATUS_ACCESS_DENIED
    };
    // A negative status becomes a very large unsigned number, so the single comparison below
    // rejects it too: -1 turns into 4294967295 and gives Failed.
    const unsigned index = unsigned(status);
    return index < std::size(table) ? table[index] : Failed;
}

namespace {

bool isKnownSaneStatus(int status)
{
    return status >= SANE_STATUS_GOOD && status <= SANE_STATUS_ACCESS_DENIED;
}

// A value SANE_Status does not have must not be passed as one: libsane's own text for it.
QString unknownSaneStatusText(int status)
{
    return QStringLiteral("Unknown SANE status code %1").arg(status);
}

} // namespace

QString saneStatusText(int status)
{
    if (!isKnownSaneStatus(status))
        return unknownSaneStatusText(status);
    return QString::fromUtf8(sane_strstatus(static_cast<SANE_Status>(status)));
}

QString translatedSaneStatus(int status)
{
    if (!isKnownSaneStatus(status))
        return unknownSaneStatusText(status);
    // The English text from libsane is itself the message id looked up in the domain; without a
    // translation that text comes back unchanged.
    return ki18nd("sane-backends", sane_strstatus(static_cast<SANE_Status>(status))).toString();
}

} // namespace VelorScan

QDebug operator<<(QDebug debug, VelorScan::SaneStatusName name)
{
    static const char* const names[] = {
        "SANE_STATUS_GOOD",
        "SANE_STATUS_UNSUPPORTED",
        "SANE_STATUS_CANCELLED",
        "SANE_STATUS_DEVICE_BUSY",
        "SANE_STATUS_INVAL",
        "SANE_STATUS_EOF",
        "SANE_STATUS_JAMMED",
        "SANE_STATUS_NO_DOCS",
        "SANE_STATUS_COVER_OPEN",
        "SANE_STATUS_IO_ERROR",
        "SANE_STATUS_NO_MEM",
        "SANE_STATUS_ACCESS_DENIED",
    };
    // Restores the caller's quoting and spacing on return, so the settings below affect this one
    // item only.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace();
    // The fallback prints this unsigned form, so a status of -1 shows as ?(4294967295).
    const unsigned index = unsigned(name.status);
    if (index < std::size(names))
        debug << names[index];
    else
        debug << "?(" << index << ")";
    return debug;
}
