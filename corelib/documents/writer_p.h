// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_WRITER_P_H
#define VELORSCAN_WRITER_P_H

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

class QFileDevice;

namespace VelorScan {

class AbstractDocumentWriter;

// Runs one format writer on the saver's worker thread, one page at a time.
class Writer : public QObject
{
    Q_OBJECT
public:
    explicit Writer(std::unique_ptr<AbstractDocumentWriter>&& writer);
    // Completes a bound document: flush() first, then the writer goes.
    ~Writer() override;

    // Binds the format writer to device for a multi-page document; to be called on the
    // Writer's thread. On failure errorText gets the format writer's text (may be empty).
    bool openDocument(QFileDevice* device, QString* errorText);

    // Completes a bound document now, on the Writer's thread, so that a failure of that last
    // step (DjVu bundles its pages there) reaches the saver. False with errorText on failure.
    bool completeDocument(QString* errorText);

public Q_SLOTS:
    // Callable from any thread; the page is written on the Writer's own thread. A null
    // device writes to the document the format writer was opened on.
    void writePage(QImage page, QFileDevice* device);

Q_SIGNALS:
    // errorString is the format writer's text when result is false (may be empty).
    void finished(bool result, const QString& errorString);

private Q_SLOTS:
    void writePageImpl(QImage page, QFileDevice* device);

private:
    std::unique_ptr<AbstractDocumentWriter> m_writer;
    bool m_completed = false;
};

} // namespace VelorScan

#endif
