// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_SCANSESSION_H
#define VELORSCAN_CLI_SCANSESSION_H

#include "progressbar.h"

#include <VelorScan/scanstatus.h>

#include <QImage>
#include <QObject>
#include <QTextStream>

namespace VelorScan {
class Device;
}

/**
 * Scans pages one after another from an open device: a fixed number, or with a page count
 * of 0 until the feeder reports that it is empty. Each good page is handed on by
 * pageScanned(); finished() reports the end of the run.
 */
class ScanSession : public QObject
{
    Q_OBJECT

public:
    ScanSession(VelorScan::Device* device, int pages, QTextStream& err, QObject* parent = nullptr);

    void start();
    void cancel();
    int pagesScanned() const { return m_pagesScanned; }

Q_SIGNALS:
    void pageScanned(const QImage& image, int pageNumber);
    /// ok: every asked-for page arrived (or the feeder ran empty after at least one page
    /// with a page count of 0); otherwise message says why.
    void finished(bool ok, const QString& message);

private:
    void startNextPage();
    void onScanFinished(VelorScan::ScanStatus status, const QImage& image);

    VelorScan::Device* const m_device;
    const int m_pages;
    QTextStream& m_err;
    ProgressBar m_progress;
    int m_pagesScanned = 0;
    bool m_cancelled = false;
};

#endif
