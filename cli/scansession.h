// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_SCANSESSION_H
#define VELORSCAN_CLI_SCANSESSION_H

#include "progressbar.h"

#include <VelorScan/pagetext.h>
#include <VelorScan/postprocessdata.h>
#include <VelorScan/processedpage.h>
#include <VelorScan/scanstatus.h>

#include <QHash>
#include <QImage>
#include <QObject>
#include <QTextStream>

#include <memory>

class QSocketNotifier;

namespace VelorScan {
class Device;
class ScanProcess;
} // namespace VelorScan

/// The status as the library names it ("Jammed", "Cancelled", ...), for messages.
QString statusText(VelorScan::ScanStatus status);

/// How a session scans and what it does with each page.
struct ScanOptions
{
    /// 0: the feeder until it is empty.
    int pages = 1;
    /// Every page waits for Enter on standard input; the end of input ends the run.
    bool confirm = false;
    /// With it, pages pass the post-processing of the library and the processed page is saved.
    bool postProcess = false;
    VelorScan::PostProcessData postProcessData;
};

/**
 * Scans pages from an open device through a scan process: a fixed number, or with a page
 * count of 0 until the feeder reports that it is empty. Each page to save is handed on by
 * pageScanned(), in scan order; blank pages are reported on the error stream and dropped.
 * finished() reports the end of the run, once every processed page has arrived.
 */
class ScanSession : public QObject
{
    Q_OBJECT

public:
    ScanSession(
        VelorScan::Device* device, const ScanOptions& options, QTextStream& err, QObject* parent = nullptr);
    ~ScanSession() override;

    void start();
    /// Stops the run as an interruption: finished() then reports a failure.
    void cancel();
    /// Pages scanned, blank ones included.
    int pagesScanned() const { return m_pagesScanned; }
    int blankPages() const { return m_blankPages; }

Q_SIGNALS:
    /// text: what recognition read on the page (empty without --ocr).
    void pageScanned(const QImage& image, int pageNumber, const VelorScan::PageText& text);
    /// ok: every asked-for page arrived (or the feeder ran empty after at least one page with a
    /// page count of 0, or the input ended a confirmed run); otherwise message says why.
    void finished(bool ok, const QString& message);

private:
    void onNewPage();
    void onPageReady(const QImage& image, int uid);
    void onProcessed(const VelorScan::ProcessedPage& processed);
    void onProcessFinished(VelorScan::ScanStatus status);
    void readInput();
    void confirmIfAnswered();
    void finishWhenDone();

    VelorScan::Device* const m_device;
    const ScanOptions m_options;
    QTextStream& m_err;
    ProgressBar m_progress;
    std::unique_ptr<VelorScan::ScanProcess> m_process;
    QSocketNotifier* m_input = nullptr;
    QHash<int, int> m_pageOfUid;
    int m_pagesScanned = 0;
    int m_blankPages = 0;
    int m_waitingForProcessing = 0;
    int m_enters = 0;
    bool m_inputEnded = false;
    bool m_stoppedByInput = false;
    bool m_cancelled = false;
    bool m_processFinished = false;
    bool m_done = false;
    VelorScan::ScanStatus m_status = VelorScan::Ok;
    QString m_processError;
};

#endif
