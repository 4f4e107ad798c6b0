// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/writer_p.h"

#include <VelorScan/abstractdocumentwriter.h>

#include <QFileDevice>

namespace VelorScan {

Writer::Writer(std::unique_ptr<AbstractDocumentWriter>&& writer)
    : m_writer(std::move(writer))
{ }

Writer::~Writer()
{
    if (m_writer && !m_completed)
        m_writer->flush();
}

bool Writer::openDocument(QFileDevice* device, QString* errorText)
{
    if (!m_writer)
        return false;
    if (m_writer->open(device))
        return true;
    if (errorText)
        *errorText = m_writer->errorString();
    return false;
}

bool Writer::completeDocument(QString* errorText)
{
    if (!m_writer)
        return true;
    // The error text is never cleared by a success, so a new text is what tells a failure.
    const QString before = m_writer->errorString();
    m_writer->flush();
    m_completed = true;
    const QString after = m_writer->errorString();
    if (after.isEmpty() || after == before)
        return true;
    if (errorText)
        *errorText = after;
    return false;
}

void Writer::writePage(QImage page, QFileDevice* device)
{
    // Always queued, also from the Writer's own thread, so the caller never runs the encoder.
    QMetaObject::invokeMethod(
        this, [this, page = std::move(page), device]() { writePageImpl(page, device); },
        Qt::QueuedConnection);
}

void Writer::writePageImpl(QImage page, QFileDevice* device)
{
    const bool result = m_writer && m_writer->write(page, device);
    Q_EMIT finished(result, result || !m_writer ? QString() : m_writer->errorString());
}

} // namespace VelorScan
