// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_STARTUP_P_H
#define VELORSCAN_STARTUP_P_H

namespace VelorScan {

/// Whether SANE is running: sane_init succeeded when the application object was constructed,
/// and sane_exit has not run yet.
bool isSaneInitialized();

/// Runs hook when the application object goes, before sane_exit (the device subsystem closes
/// its open devices there). Hooks run in the order they were added.
void addSaneShutdownHook(void (*hook)());

// Registration hooks of the subsystems, called by the SANE start-up routine.
void registerDeviceOptionMetaTypes();
void registerProcessingMetaTypes();

} // namespace VelorScan

#endif
