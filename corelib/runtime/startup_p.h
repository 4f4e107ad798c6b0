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

/// Counts SANE calls that were given up and may still return (delta +1 or -1): while there
/// is one, sane_exit is not called, so that the backend is not unloaded under it.
void holdSaneRunning(int delta);

// Registration hooks of the subsystems, called by the SANE start-up routine.
void registerDeviceOptionMetaTypes();
void registerProcessingMetaTypes();

} // namespace VelorScan

#endif
