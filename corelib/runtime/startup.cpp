// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/debug_p.h"
#include "runtime/listconverters_p.h"
#include "runtime/runtimelog_p.h"
#include "runtime/startup_p.h"
#include "settings/scanareapresets_p.h"
#include <VelorScan/scanstatus.h>

#include <sane/sane.h>

#include <QCoreApplication>

#include <atomic>
#include <vector>

namespace VelorScan {

namespace {

std::atomic<bool> saneInitialized { false };
std::atomic<int> saneCallsOutstanding { 0 };

// Filled by static initialisers of the library; never destroyed, since a device may still be
// closed by a static destructor.
std::vector<void (*)()>& shutdownHooks()
{
    static auto* const hooks = new std::vector<void (*)()>;
    return *hooks;
}

void shutDownSane()
{
    for (void (*hook)() : shutdownHooks())
        hook();
    saneInitialized = false;
    if (saneCallsOutstanding.load() > 0) {
        qCWarning(VelorScan::runtimeLog, "SANE is left running: a call into a backend has not returned");
        return;
    }
    sane_exit();
}

void startUpSane()
{
    const SANE_Status status = sane_init(nullptr, nullptr);
    if (status != SANE_STATUS_GOOD) {
        qCCritical(VelorScan::runtimeLog, "SANE initialization failed with status %d", int(status));
    } else {
        saneInitialized = true;
        qAddPostRoutine(&shutDownSane);
    }

    if (!QMetaType::type("VelorScan::ScanStatus"))
        qRegisterMetaType<VelorScan::ScanStatus>("VelorScan::ScanStatus");
    registerDeviceOptionMetaTypes();
    registerProcessingMetaTypes();

    // Last, so that the presets exist before any caller code runs.
    initScanAreaPresets();
}

void startUpListConverters() { registerListConverters(); }

// The two routines run when the application object is constructed (or at once if it exists).
Q_COREAPP_STARTUP_FUNCTION(startUpListConverters)
Q_COREAPP_STARTUP_FUNCTION(startUpSane)

} // namespace

bool isSaneInitialized() { return saneInitialized; }

void holdSaneRunning(int delta) { saneCallsOutstanding.fetch_add(delta); }

void addSaneShutdownHook(void (*hook)()) { shutdownHooks().push_back(hook); }

} // namespace VelorScan
