// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_STARTUP_P_H
#define VELORSCAN_STARTUP_P_H

namespace VelorScan {

/// Whether sane_init succeeded when the application object was constructed.
bool isSaneInitialized();

// Registration hooks of the subsystems, called by the SANE start-up routine.
void registerDeviceOptionMetaTypes();

} // namespace VelorScan

#endif
