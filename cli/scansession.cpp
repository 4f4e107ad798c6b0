// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scansession.h"

#include "commandline.h"

#include <VelorScan/device.h>
#include <VelorScan/scanprocess.h>

#include <QDebug>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

using namespace VelorScan;

QString statusText(ScanStatus status)
{
    QString text;
    QDebug(&text).noquote().nospace() << status;
    return text;
}

const char* nothingSaved(int blankPages, int separatorPages)
{
    if (blankPages > 0 && separatorPages > 0)
        return "every page was blank or a separator sheet, nothing saved";
    if (separatorPages > 0)
        return "every page was a separator sheet, nothing saved";
    return blankPages > 0 ? "every page was blank, nothing saved" : "no page scanned, nothing saved";
}

QString pageNote(const ProcessedPage& processed)
{
    const QString ratio = QString::number(processed.darkRatio, 'f', 4);
    if (processed.separator && processed.separatorCode.isEmpty())
        return QStringLiteral(" is a separator sheet (blank, dark ratio %1), not saved").arg(ratio);
    if (processed.separator)
        return QStringLiteral(" is a separator sheet (barcode '%1'), not saved").arg(processed.separatorCode);
    if (processed.outcome == PageOutcome::Blank)
        return QStringLiteral(" is blank (dark ratio %1), not saved").arg(ratio);
    if (processed.suspectedBlank)
        return QStringLiteral(" is blank (dark ratio %1), kept for review").arg(ratio);
    if (processed.outcome == PageOutcome::NoDocumentFound)
        return QStringLiteral(": no document found on the glass, saved whole");
    return QString();
}

ScanSession::ScanSession(Device* device, const ScanOptions& options, QTextStream& err, QObject* parent)
    : QObject(parent)
    , m_device(device)
    , m_options(options)
    , m_err(err)
    , m_progress(err)
{ }

ScanSession::~ScanSession() = default;

void ScanSession::start()
{
    // Always through post-processing, so that every page, blank or not, arrives by
    // pageProcessed and the run ends with processingFinished: nothing to count.
    // A session that may hold pages back starts each page itself, as a confirmed one does.
    m_process.reset(ScanProcess::start(m_device, m_options.pages,
        m_options.confirm || m_options.maxPagesAhead > 0, &m_options.postProcessData));
    if (!m_process) {
        m_done = true;
        Q_EMIT finished(false, QStringLiteral("the scan could not be started"));
        return;
    }
    ScanProcess* process = m_process.get();
    connect(process, &ScanProcess::newPage, this, &ScanSession::onNewPage);
    connect(process, &ScanProcess::pageProgress, this,
        [this](int received, int expected) { m_progress.update(received, expected); });
    connect(process, &ScanProcess::pageReady, this, &ScanSession::onPageReady);
    connect(process, &ScanProcess::pageProcessed, this, &ScanSession::onProcessed);
    connect(process, &ScanProcess::finished, this, &ScanSession::onScanFinished);
    connect(process, &ScanProcess::processingFinished, this, &ScanSession::onProcessingFinished);
    if (m_options.confirm) {
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, &ScanSession::readInput);
    }
}

void ScanSession::cancel()
{
    m_cancelled = true;
    if (m_process)
        m_process->cancel();
    finishWhenDone();
}

void ScanSession::setPagesToSave(int pages)
{
    m_pagesToSave = pages;
    confirmIfAnswered();
}

bool ScanSession::isBehind() const
{
    return m_options.maxPagesAhead > 0 && m_inProcessing.size() + m_pagesToSave >= m_options.maxPagesAhead;
}

void ScanSession::onNewPage()
{
    if (!m_options.confirm) {
        if (m_options.maxPagesAhead > 0)
            confirmIfAnswered();
        else
            m_progress.startPage(m_process->currentPage());
        return;
    }
    m_err << "velor-scan scan: press Enter to scan page " << m_process->currentPage()
          << " (end of input stops)" << Qt::endl;
    confirmIfAnswered();
}

void ScanSession::onPageReady(const QImage&, int uid)
{
    m_progress.finish();
    m_inProcessing.insert(uid);
    // Recognition is a stage of its own: it goes on beside the scan of the next pages.
    if (m_options.postProcessData.recognizeText && !m_cancelled && verbosity() != Verbosity::Quiet)
        m_err << "page " << m_process->currentPage() << ": recognising text" << Qt::endl;
}

void ScanSession::onProcessed(const ProcessedPage& processed)
{
    if (processed.outcome == PageOutcome::Blank) {
        // Reported at once, possibly ahead of pages scanned before it that are still being
        // processed; those come in the order of scanning, so a later page releases it.
        m_progress.finish();
        const auto later = std::upper_bound(m_heldBlank.begin(), m_heldBlank.end(), processed.uid,
            [](int uid, const ProcessedPage& held) { return uid < held.uid; });
        m_heldBlank.insert(later, processed);
        return;
    }
    while (!m_heldBlank.isEmpty() && m_heldBlank.first().uid < processed.uid)
        handOn(m_heldBlank.takeFirst());
    handOn(processed);
}

void ScanSession::handOn(const ProcessedPage& processed)
{
    // Whoever takes the page next counts it (setPagesToSave) until it is saved.
    m_inProcessing.remove(processed.uid);
    if (m_done)
        return;
    ScannedPage page;
    page.number = ++m_pagesScanned;
    page.processed = processed;
    if (processed.separator)
        ++m_separatorPages;
    else if (processed.outcome == PageOutcome::Blank)
        ++m_blankPages;
    report(page);
    Q_EMIT pageScanned(page);
    // A page that is not saved (blank, a separator) holds nothing back any more.
    confirmIfAnswered();
}

// What the user learns of a page on the error stream (a report, not an error: -q leaves it out).
void ScanSession::report(const ScannedPage& page)
{
    if (verbosity() == Verbosity::Quiet)
        return;
    const ProcessedPage& processed = page.processed;
    const QString what = pageNote(processed);
    if (!what.isEmpty())
        m_err << "velor-scan scan: page " << page.number << what << Qt::endl;
    if (!page.isSaved())
        return;
    if (processed.rotation != 0)
        m_err << "page " << page.number << ": turned upright by " << processed.rotation << " degrees"
              << Qt::endl;
    if (m_options.postProcessData.recognizeText)
        m_err << "page " << page.number << ": " << processed.text.wordCount() << " words recognised"
              << Qt::endl;
}

void ScanSession::onScanFinished()
{
    m_progress.finish();
    m_scanFinished = true;
    if (m_input)
        m_input->setEnabled(false);
    finishWhenDone();
}

void ScanSession::onProcessingFinished(ScanStatus status)
{
    // The last pages are in: a blank page still held has nothing left to wait for.
    while (!m_heldBlank.isEmpty())
        handOn(m_heldBlank.takeFirst());
    m_processingFinished = true;
    m_status = status;
    m_processError = m_process->errorString();
    finishWhenDone();
}

void ScanSession::readInput()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        m_inputEnded = true;
        m_input->setEnabled(false);
    } else {
        m_enters += int(std::count(buffer, buffer + n, '\n'));
    }
    confirmIfAnswered();
}

void ScanSession::confirmIfAnswered()
{
    if (!m_process || !m_process->isConfirmRequired() || isBehind())
        return;
    if (!m_options.confirm) {
        m_progress.startPage(m_process->currentPage());
        m_process->confirm();
    } else if (m_enters > 0) {
        --m_enters;
        m_progress.startPage(m_process->currentPage());
        m_process->confirm();
    } else if (m_inputEnded) {
        m_err << "velor-scan scan: end of input, no further page" << Qt::endl;
        m_process->cancel();
    }
}

void ScanSession::finishWhenDone()
{
    if (m_done)
        return;
    if (m_cancelled) {
        // An interruption does not wait for pages still being processed.
        if (!m_scanFinished && m_process && !m_process->isFinished())
            return;
        m_done = true;
        Q_EMIT finished(false, QStringLiteral("scan cancelled"));
        return;
    }
    if (!m_processingFinished)
        return;
    m_done = true;
    // An empty feeder ends an open-ended batch normally once it gave at least one page: the
    // start that found it empty was not the first.
    const bool feederEmptied
        = m_status == NoDocuments && m_options.pages == 0 && m_process->currentPage() > 1;
    if (m_status == Ok || feederEmptied) {
        Q_EMIT finished(true, QString());
        return;
    }
    QString message = QStringLiteral("scan of page %1 failed: %2")
                          .arg(m_process->currentPage())
                          .arg(statusText(m_status));
    if (!m_processError.isEmpty())
        message += QStringLiteral(" (%1)").arg(m_processError);
    Q_EMIT finished(false, message);
}
