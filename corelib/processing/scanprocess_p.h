// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANPROCESS_P_H
#define VELORSCAN_SCANPROCESS_P_H

#include "processing/postprocessworker_p.h"
#include "runtime/resolution_p.h"
#include <VelorScan/device.h>
#include <VelorScan/scanstatus.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace VelorScan {

class ScanProcess;

class ScanProcessPrivate
{
public:
    void startStep();
    void startPage();
    void finishProcess(ScanStatus status, const QString& error = QString());
    void pageFinished(ScanStatus status, const QImage& image);
    /// Delivers the worker's results in order; run on the process's thread.
    void deliverProcessedPages();
    void finishProcessingIfDone();

    /// Set by the process's constructor.
    ScanProcess* q = nullptr;
    // Not owned; cleared if the device is destroyed first.
    QPointer<Device> device;
    /// 0 when the resolution is unknown: pages then keep their own.
    int dotsPerMeterX = 0;
    int dotsPerMeterY = 0;
    int expectedPageCount = -1;
    bool confirmEachPage = false;
    bool confirmRequired = false;
    bool finished = false;
    ScanStatus finishStatus = Ok;
    int currentPage = 1;
    int currentPageProgress = 0;
    bool cancelled = false;
    QString errorString;
    /// Context of the device connections that end with the process.
    std::unique_ptr<QObject> connectionContext;
    std::unique_ptr<PostProcessWorker> worker;
    /// Pages handed to the worker whose result has not been delivered yet.
    int pagesOnTheWay = 0;
    bool processingFinishedEmitted = false;
    /// Results of the worker, filled on its thread, delivered on the process's thread.
    std::mutex resultsMutex;
    std::deque<ProcessedPage> results;
    /// A delivery is queued on the process's thread (guarded by resultsMutex).
    bool deliveryQueued = false;
};

/// The resolution a settings text gives, in dots per inch, rounded; nothing when the text
/// holds no positive number.
std::optional<int> resolutionFromText(const QString& text);

/// The next page id of the library; safe from any thread.
int nextPageUid();

} // namespace VelorScan

#endif
