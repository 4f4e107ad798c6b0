// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SANESTATUS_P_H
#define VELORSCAN_SANESTATUS_P_H

#include <VelorScan/scanstatus.h>

#include <sane/sane.h>

#include <QDebug>

namespace VelorScan {

/// Maps a status of sane_start, sane_get_parameters or sane_read; unknown values are Failed.
/// The status is taken as a number: backends can return values SANE_Status does not name.
ScanStatus scanStatusFromSane(int status);

/// The sane_strstatus text of a status, untranslated; the status is taken as a number.
QString saneStatusText(int status);

/// The sane_strstatus text of a status, translated in the "sane-backends" domain. The status is
/// taken as a number, as backends can return values SANE_Status does not name.
QString translatedSaneStatus(int status);

/// Wraps a SANE status so that debug lines print its name ("SANE_STATUS_JAMMED", "?(12)").
struct SaneStatusName
{
    int status;
};

} // namespace VelorScan

QDebug operator<<(QDebug debug, VelorScan::SaneStatusName name);

#endif
