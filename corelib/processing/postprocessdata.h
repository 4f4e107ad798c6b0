// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_POSTPROCESSDATA_H
#define VELORSCAN_POSTPROCESSDATA_H

#include <VelorScan/docdetector.h>
#include <VelorScan/emptypagevalidatordata.h>

namespace VelorScan {

/// What ScanProcess does with every good page. Filled by callers (the library only copies it):
/// the field order and types are part of the interface.
struct PostProcessData
{
    /// Invert the colours of every processed page.
    bool invertColors = false;
    /// Test every page for being blank; a blank page is reported with err 1 and not delivered.
    bool checkEmptyPage = false;
    /// Find the sheet on the page, deskew and crop it.
    bool detectDocument = false;
    EmptyPageValidatorData emptyPageData; ///< The levels of the blank-page test.
    DocDetectorData docDetectorData; ///< How the sheet is found and whether it is turned upright.
};

} // namespace VelorScan

#endif
