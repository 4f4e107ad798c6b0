// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_EMPTYPAGEVALIDATORDATA_H
#define VELORSCAN_EMPTYPAGEVALIDATORDATA_H

namespace VelorScan {

/// Parameters of the blank-page test. Filled by callers: the field order and types are part
/// of the interface.
struct EmptyPageValidatorData
{
    /// Grey threshold as a fraction of 255: a pixel is dark when its grey value is below
    /// trunc(255 * blackLevel).
    double blackLevel = 0.5;
    /// A page is blank when the share of dark pixels is below this value.
    double maxBlackRatio = 0.025;
    /// Resolution hint in dots per inch; carried with the record, not used by the decision.
    int dpi = 300;
};

} // namespace VelorScan

#endif
