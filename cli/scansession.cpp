// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scansession.h"

#include <VelorScan/device.h>

#include <QDebug>

using namespace VelorScan;

namespace {

QString statusText(ScanStatus status)
{
    QString text;
    QDebug(&text).noquote().nospace() << status;
    return text;
}

} // namespace

ScanSession::ScanSession(Device* device, int pages, QTextStream& err, QObject* parent)
    : QObject(parent)
    , m_device(device)
    , m_pages(pages)
    , m_err(err)
    , m_progress(err)
{
    connect(m_device, &Device::scanProgress, this,
        [this](int received, int expected) { m_progress.update(received, expected); });
    connect(m_device, &Device::scanFinished, this, &ScanSession::onScanFinished);
}

void ScanSession::start() { startNextPage(); }

void ScanSession::cancel()
{
    m_cancelled = true;
    m_device->cancelScan();
}

void ScanSession::startNextPage()
{
    m_progress.startPage(m_pagesScanned + 1);
    if (!m_device->startScan())
        Q_EMIT finished(false, QStringLiteral("the scan could not be started"));
}

void ScanSession::onScanFinished(ScanStatus status, const QImage& image)
{
    m_progress.finish();
    if (status == Ok && !m_cancelled) {
        ++m_pagesScanned;
        Q_EMIT pageScanned(image, m_pagesScanned);
        if (m_pages == 0 || m_pagesScanned < m_pages)
            startNextPage();
        else
            Q_EMIT finished(true, QString());
        return;
    }
    // An empty feeder ends an open-ended batch normally once it gave at least one page.
    if (status == NoDocuments && m_pages == 0 && m_pagesScanned > 0 && !m_cancelled) {
        Q_EMIT finished(true, QString());
        return;
    }
    QString message = QStringLiteral("scan of page %1 failed: %2")
                          .arg(m_pagesScanned + 1)
                          .arg(statusText(m_cancelled ? Cancelled : status));
    const QString saneText = m_device->errorString();
    if (!saneText.isEmpty())
        message += QStringLiteral(" (%1)").arg(saneText);
    Q_EMIT finished(false, message);
}
