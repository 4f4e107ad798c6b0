// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_RESOLUTION_P_H
#define VELORSCAN_RESOLUTION_P_H

namespace VelorScan {

/// Dots per metre for a resolution in dots per inch, truncated: 300 gives 11811, 72.5 gives
/// 2854. The scan loop and the scan process stamp pages with it, so that they agree.
inline int dotsPerMeter(double dpi) { return int(dpi * 100 / 2.54); }

} // namespace VelorScan

#endif
