// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_DUPLEXSESSION_H
#define VELORSCAN_CLI_DUPLEXSESSION_H

#include "outputplan.h"

#include <VelorScan/duplexscan.h>

#include <QTextStream>

namespace VelorScan {
class Device;
}

/**
 * velor-scan scan --duplex: both sides of a stack into one document in reading order. With
 * manual the fronts are scanned, "Turn the stack over and press Enter" is asked on the error
 * stream, and the backs follow once Enter is read; the end of input before the backs saves the
 * fronts. The pages are saved once the stack is in; separator sheets and blank pages, dropped
 * or kept for review, are listed by their number in reading order among all the pages scanned,
 * with their dark ratio. With separator sheets the stack is split into NAME_1, NAME_2, ... in
 * reading order where the scan marked them. With textFile (--text) the text of every page saved
 * goes there, in reading order. Returns the exit code.
 */
int runDuplexScan(VelorScan::Device* device, const VelorScan::DuplexScanData& data, const OutputPlan& plan,
    const QString& textFile, QTextStream& out, QTextStream& err);

#endif
