// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_SCANSESSION_H
#define VELORSCAN_CLI_SCANSESSION_H

#include "progressbar.h"

#include <VelorScan/pagetext.h>
#include <VelorScan/postprocessdata.h>
#include <VelorScan/processedpage.h>
#include <VelorScan/scanstatus.h>

#include <QImage>
#include <QObject>
#include <QSet>
#include <QTextStream>
#include <QVector>

#include <memory>

class QSocketNotifier;

namespace VelorScan {
class Device;
class ScanProcess;
} // namespace VelorScan

/// The status as the library names it ("Jammed", "Cancelled", ...), for messages.
QString statusText(VelorScan::ScanStatus status);

/// Why a scan that did not fail saved nothing, for a message: the pages it dropped as blank
/// and the separator sheets it found.
const char* nothingSaved(int blankPages, int separatorPages);

/// What the error stream tells of a page after "page N": a separator sheet or a blank page
/// not saved, a blank page kept for review, a page without a sheet found; empty for another.
QString pageNote(const VelorScan::ProcessedPage& processed);

/// How a session scans and what it does with each page.
struct ScanOptions
{
    /// 0: the feeder until it is empty.
    int pages = 1;
    /// Every page waits for Enter on standard input; the end of input ends the run.
    bool confirm = false;
    /// What the library does with every page (nothing by default: the page as scanned).
    VelorScan::PostProcessData postProcessData;
    /// Above 0: the next page starts only while fewer pages than this are scanned and not yet
    /// saved (those in processing and those setPagesToSave() tells of).
    int maxPagesAhead = 0;
};

/// What became of one page of a session, in scan order.
struct ScannedPage
{
    /// From 1, in the order of scanning, blank pages and separators included.
    int number = 0;
    /// The result of the page's processing; its image is the page to save unless it is blank
    /// (outcome Blank) or a separator sheet.
    VelorScan::ProcessedPage processed;
    bool isSaved() const
    {
        return processed.outcome != VelorScan::PageOutcome::Blank && !processed.separator;
    }
};

/**
 * Scans pages from an open device through a scan process: a fixed number, or with a page
 * count of 0 until the feeder reports that it is empty. Every page comes through the library's
 * post-processing and is handed on by pageScanned() in scan order, blank pages and separator
 * sheets too (reported on the error stream as they are dropped). finished() reports the end of
 * the run, once every processed page has arrived.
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
    /// Pages handed on and not saved yet, for maxPagesAhead; a page the count falls below may
    /// start at once.
    void setPagesToSave(int pages);
    /// Pages handed on so far, blank ones and separators included.
    int pagesScanned() const { return m_pagesScanned; }
    /// Blank pages dropped, blank separators not included.
    int blankPages() const { return m_blankPages; }
    /// Separator sheets, blank or with a barcode.
    int separatorPages() const { return m_separatorPages; }

Q_SIGNALS:
    /// Every page in the order of scanning.
    void pageScanned(const ScannedPage& page);
    /// ok: every asked-for page arrived (or the feeder ran empty after at least one page with a
    /// page count of 0, or the input ended a confirmed run); otherwise message says why.
    void finished(bool ok, const QString& message);

private:
    void onNewPage();
    void onPageReady(const QImage& image, int uid);
    /// maxPagesAhead holds the next page back.
    bool isBehind() const;
    void onProcessed(const VelorScan::ProcessedPage& processed);
    void onScanFinished();
    void onProcessingFinished(VelorScan::ScanStatus status);
    void handOn(const VelorScan::ProcessedPage& processed);
    void report(const ScannedPage& page);
    void readInput();
    void confirmIfAnswered();
    void finishWhenDone();

    VelorScan::Device* const m_device;
    const ScanOptions m_options;
    QTextStream& m_err;
    ProgressBar m_progress;
    std::unique_ptr<VelorScan::ScanProcess> m_process;
    QSocketNotifier* m_input = nullptr;
    /// Blank pages, reported at once by the library, wait here until the pages scanned before
    /// them are through their processing; ascending uid.
    QVector<VelorScan::ProcessedPage> m_heldBlank;
    /// Pages scanned and not handed on yet (their uids).
    QSet<int> m_inProcessing;
    int m_pagesToSave = 0;
    int m_pagesScanned = 0;
    int m_blankPages = 0;
    int m_separatorPages = 0;
    int m_enters = 0;
    bool m_inputEnded = false;
    bool m_cancelled = false;
    bool m_scanFinished = false;
    bool m_processingFinished = false;
    bool m_done = false;
    VelorScan::ScanStatus m_status = VelorScan::Ok;
    QString m_processError;
};

#endif
