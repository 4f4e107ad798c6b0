// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/writer_p.h"

#include <VelorScan/abstractdocumentwriter.h>

#include <QFileDevice>

namespace VelorScan {

Writer::Writer(std::unique_ptr<AbstractDocumentWriter>&& writer)
    : m_writer(std::move(writer))
{ }

Writer::~Writer() { finish(nullptr); }

bool Writer::openDocument(QFileDevice* device, QString* errorText)
{
    if (!m_writer)
        return false;
    if (m_writer->open(device))
        return true;
    m_failed = true;
    if (errorText)
        *errorText = m_writer->errorString();
    return false;
}

bool Writer::finish(QString* errorText)
{
    if (!m_writer)
        return !m_failed;
    // The error text is never cleared by a success, so a new text is what tells a failure.
    const QString before = m_writer->errorString();
    m_writer->flush();
    const QString after = m_writer->errorString();
    m_writer.reset();
    if (!after.isEmpty() && after != before) {
        m_failed = true;
        if (errorText)
            *errorText = after;
    }
    return !m_failed;
}

void Writer::writePage(QueuedPage page, QFileDevice* device)
{
    // Always queued, also from the Writer's own thread, so the caller never runs the encoder.
    QMetaObject::invokeMethod(
        this, [this, page = std::move(page), device]() mutable { writePageImpl(std::move(page), device); },
        Qt::QueuedConnection);
}

void Writer::writePageImpl(QueuedPage page, QFileDevice* device)
{
    QString loadError;
    bool result = false;
    {
        const QImage image = page.load(&loadError);
        result = m_writer && !image.isNull() && m_writer->writePage(image, page.text(), device);
    }
    // The pixels go before anyone hears that the page is written: a scan that waits for that to
    // start its next page finds this page's buffer free, instead of taking a new one.
    page = QueuedPage();
    if (!result)
        m_failed = true;
    const QString text = !loadError.isEmpty() ? loadError
        : result || !m_writer                 ? QString()
                                              : m_writer->errorString();
    Q_EMIT finished(result, text);
}

} // namespace VelorScan
