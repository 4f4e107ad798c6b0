// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scansession.h"

#include "commandline.h"

#include <VelorScan/device.h>
#include <VelorScan/emptypagevalidator.h>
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
    m_process.reset(ScanProcess::start(m_device, m_options.pages, m_options.confirm,
        m_options.postProcess ? &m_options.postProcessData : nullptr));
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
    connect(process, &ScanProcess::finished, this, &ScanSession::onProcessFinished);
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

void ScanSession::onNewPage()
{
    if (!m_options.confirm) {
        m_progress.startPage(m_process->currentPage());
        return;
    }
    m_err << "velor-scan scan: press Enter to scan page " << m_process->currentPage()
          << " (end of input stops)" << Qt::endl;
    confirmIfAnswered();
}

void ScanSession::onPageReady(const QImage& image, int uid)
{
    m_progress.finish();
    ++m_pagesScanned;
    const int page = m_process->currentPage();
    if (!m_options.postProcess) {
        Q_EMIT pageScanned(image, page, PageText());
        return;
    }
    // A page that arrives after a cancellation is not post-processed and so never comes back.
    if (m_cancelled || m_stoppedByInput)
        return;
    m_pageOfUid.insert(uid, page);
    ++m_waitingForProcessing;
    // Recognition is a stage of its own: it goes on beside the scan of the next pages.
    if (m_options.postProcessData.recognizeText && verbosity() != Verbosity::Quiet)
        m_err << "page " << page << ": recognising text" << Qt::endl;
}

void ScanSession::onProcessed(const ProcessedPage& processed)
{
    const QImage& image = processed.image;
    if (processed.outcome == PageOutcome::Blank) {
        // Reported while the scan process still stands at this page.
        m_progress.finish();
        ++m_pagesScanned;
        ++m_blankPages;
        // A report, not an error: -q leaves it out.
        if (verbosity() != Verbosity::Quiet)
            m_err << "velor-scan scan: page " << m_process->currentPage() << " is blank (dark ratio "
                  << QString::number(processed.darkRatio, 'f', 4) << "), not saved" << Qt::endl;
        return;
    }
    const auto it = m_pageOfUid.constFind(processed.uid);
    if (it == m_pageOfUid.constEnd())
        return;
    const int page = it.value();
    m_pageOfUid.erase(it);
    --m_waitingForProcessing;
    if (processed.suspectedBlank && verbosity() != Verbosity::Quiet)
        m_err << "velor-scan scan: page " << page << " is blank (dark ratio "
              << QString::number(processed.darkRatio, 'f', 4) << "), kept for review" << Qt::endl;
    if (processed.outcome == PageOutcome::NoDocumentFound && verbosity() != Verbosity::Quiet)
        m_err << "velor-scan scan: page " << page << ": no document found on the glass, saved whole"
              << Qt::endl;
    if (verbosity() != Verbosity::Quiet) {
        if (processed.rotation != 0)
            m_err << "page " << page << ": turned upright by " << processed.rotation << " degrees"
                  << Qt::endl;
        if (m_options.postProcessData.recognizeText)
            m_err << "page " << page << ": " << processed.text.wordCount() << " words recognised" << Qt::endl;
    }
    if (!m_done)
        Q_EMIT pageScanned(image, page, processed.text);
    finishWhenDone();
}

void ScanSession::onProcessFinished(ScanStatus status)
{
    m_progress.finish();
    m_processFinished = true;
    m_status = status;
    m_processError = m_process->errorString();
    if (m_input)
        m_input->setEnabled(false);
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
    if (!m_process || !m_process->isConfirmRequired())
        return;
    if (m_enters > 0) {
        --m_enters;
        m_progress.startPage(m_process->currentPage());
        m_process->confirm();
    } else if (m_inputEnded) {
        m_stoppedByInput = true;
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
        if (!m_processFinished && m_process && !m_process->isFinished())
            return;
        m_done = true;
        Q_EMIT finished(false, QStringLiteral("scan cancelled"));
        return;
    }
    if (!m_processFinished || m_waitingForProcessing > 0)
        return;
    m_done = true;
    // An empty feeder ends an open-ended batch normally once it gave at least one page.
    const bool feederEmptied = m_status == NoDocuments && m_options.pages == 0 && m_pagesScanned > 0;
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
