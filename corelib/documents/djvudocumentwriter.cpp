// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/djvudocumentwriter_p.h"

#include "documents/djvu/simpleimage.h"
#include "documents/documentslog_p.h"
#include "documents/documentwriterutils_p.h"
#include "runtime/debug_p.h"

#include <KLocalizedString>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QImage>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

namespace VelorScan {

namespace {

// The system's reason of a failed read or write, after the writer's own text.
QString withReason(const QString& text, const SIMPLED_DJVU::SimpleDjvuWriter& writer)
{
    // Other failures keep the general text alone; the callers log their details.
    if (writer.lastError() != SIMPLED_DJVU::SimpleDjvuWriter::Error::WriteFailed)
        return text;
    return text + QStringLiteral(": ") + writer.lastErrorText();
}

// A standard mutex rather than QMutex: ThreadSanitizer can follow it through Debian's Qt.
std::mutex counterMutex;
// The next number to try, shared by every writer in the process; access it only with counterMutex
// held.
int counter = 0;

// Names taken by someone else between listing and creating cost one retry each.
constexpr int maximumNameAttempts = 1000;

QString temporaryBaseName(int number) { return QStringLiteral("temprory-file-") + QString::number(number); }

void advanceCounterPast(int number)
{
    std::lock_guard<std::mutex> lock(counterMutex);
    // Another thread may have moved the counter on already: if 5 was refused but the counter is at
    // 7, it stays at 7.
    if (counter == number)
        counter = counter == INT_MAX ? 0 : counter + 1;
}

// The page flipped bottom to top as DjVu stores it; alpha is dropped.
void fillSimpleImage(const QImage& image, SIMPLED_DJVU::SimpleImage* page)
{
    const int width = image.width();
    const int height = image.height();
    // Converting in bands limits the RGB copy to about 16 MiB. At width 2480 a band has 16777216 /
    // 7441 = 2254 rows, so a page 3508 rows high takes two. The + 1 avoids dividing by zero, and a
    // very wide page still gets one row per band.
    const int bandRows = std::max(1, int(16777216 / (qint64(width) * 3 + 1)));
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        // The view borrows the image's pixels without copying them, but it does not take over the
        // colour table, which indexed formats need for the conversion.
        QImage view(image.constScanLine(top), width, rows, image.bytesPerLine(), image.format());
        if (image.colorCount() > 0)
            view.setColorTable(image.colorTable());
        // A null result means the conversion could not allocate its memory; write() catches the
        // exception.
        const QImage rgb = view.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull())
            throw std::bad_alloc();
        // In a page 100 rows high, image row 0 goes to page row 99. Only width * 3 bytes are
        // copied because QImage pads its rows to 4 bytes: at width 5, 15 of 16.
        for (int j = 0; j < rows; ++j)
            std::memcpy((*page)(0, height - 1 - (top + j)), rgb.constScanLine(j), size_t(width) * 3);
    }
}

} // namespace

DjvuDocumentWriter::DjvuDocumentWriter() = default;

DjvuDocumentWriter::~DjvuDocumentWriter() { flush(); }

bool DjvuDocumentWriter::supportsMultiplePages() const { return true; }

int DjvuDocumentWriter::temporaryFileCounter()
{
    std::lock_guard<std::mutex> lock(counterMutex);
    return counter;
}

void DjvuDocumentWriter::setTemporaryFileCounter(int value)
{
    std::lock_guard<std::mutex> lock(counterMutex);
    counter = value;
}

bool DjvuDocumentWriter::open(QFileDevice* file)
{
    // Without a file nothing is bound, and a document already open stays open.
    if (!file)
        return true;
    if (!file->isWritable() || file->handle() < 0) {
        setErrorString(ki18n("The specified file must be open for writing").toString());
        return false;
    }
    // The earlier document is completed while documentFileName still names it for the warning.
    flush();
    if (!djvuWriter.InitDocWriter(file->handle())) {
        VELOR_WARNING(VelorScan::documentsLog) << "DjVu document not started: " << djvuWriter.lastErrorText();
        setErrorString(ki18n("Can not write DJVU document data").toString());
        return false;
    }
    // Set only once the document has started; from here on the value just marks a document as
    // bound, since the writer works on its own duplicate.
    documentDescriptor = file->handle();
    documentFileName = file->fileName();
    documentDirectory = QFileInfo(documentFileName).absolutePath();
    djvuWriter.setWorkDirectory(documentDirectory);
    return true;
}

void DjvuDocumentWriter::flush()
{
    if (documentDescriptor < 0)
        return;
    // Cleared before closing, so a failed close is not tried again by the next flush() or the
    // destructor.
    documentDescriptor = -1;
    if (!djvuWriter.CloseDjvuDocFile()) {
        VELOR_WARNING(VelorScan::documentsLog)
            << "DjVu document " << documentFileName << " not completed: " << djvuWriter.lastErrorText();
        setErrorString(withReason(ki18n("Can not write DJVU document data").toString(), djvuWriter));
    }
}

bool DjvuDocumentWriter::write(const QImage& image, QFileDevice* file)
{
    if (image.isNull()) {
        setErrorString(emptyImageErrorText());
        return false;
    }
    // An open file takes precedence over a bound document: the page becomes a file of its own and
    // the document does not receive it.
    const bool toFile = file && file->isOpen();
    if (!toFile && documentDescriptor < 0) {
        setErrorString(ki18n("No file specified for writing DJVU data").toString());
        return false;
    }

    try {
        // Dots per metre to dots per inch: 11811 * 0.0254 = 299.9994, rounded to 300.
        const int dpi = qRound(usableDotsPerMeterX(image) * 0.0254);
        SIMPLED_DJVU::SimpleImage page(image.width(), image.height(), dpi);
        fillSimpleImage(image, &page);
        if (toFile) {
            if (!file->fileName().isEmpty())
                djvuWriter.setWorkDirectory(QFileInfo(file->fileName()).absolutePath());
            if (!djvuWriter.SaveImage(page, file->handle())) {
                VELOR_WARNING(VelorScan::documentsLog)
                    << "DjVu page not written: " << djvuWriter.lastErrorText();
                setErrorString(withReason(ki18n("Can not save DJVU image").toString(), djvuWriter));
                return false;
            }
            return true;
        }
        return appendPage(page);
    } catch (const std::bad_alloc&) {
        setErrorString(ki18n("Not enough memory to write the DJVU page").toString());
        return false;
    }
}

bool DjvuDocumentWriter::appendPage(const SIMPLED_DJVU::SimpleImage& page)
{
    const QDir directory(documentDirectory);
    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt) {
        // Listed afresh on each attempt, so names created since the last one are seen. Directories
        // count too, as they also block a name.
        QSet<QString> taken;
        const QFileInfoList entries = directory.entryInfoList(
            { QStringLiteral("*.djv") }, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& entry : entries)
            taken.insert(entry.completeBaseName());

        int number;
        {
            // With the counter at 3 and files 3 and 4 present, 5 is chosen. The lock does not
            // reserve the number: two threads may pick the same one, and the exclusive creation in
            // SaveImage() then refuses the later.
            std::lock_guard<std::mutex> lock(counterMutex);
            while (taken.contains(temporaryBaseName(counter)))
                counter = counter == INT_MAX ? 0 : counter + 1;
            number = counter;
        }
        const QString path
            = documentDirectory + QLatin1Char('/') + temporaryBaseName(number) + QStringLiteral(".djv");
        const QByteArray encodedPath = QFile::encodeName(path);
        if (!djvuWriter.SaveImage(page, encodedPath.constData())) {
            // Another writer, or a link the listing does not show, holds the name: take the next one.
            if (djvuWriter.lastError() == SIMPLED_DJVU::SimpleDjvuWriter::Error::FileExists) {
                // Needed for a holder the listing misses, or the next attempt would choose the
                // same number again.
                advanceCounterPast(number);
                continue;
            }
            VELOR_WARNING(VelorScan::documentsLog)
                << "DjVu page not written to " << path << ": " << djvuWriter.lastErrorText();
            setErrorString(
                withReason(ki18n("Can not save DJVU image for document append").toString(), djvuWriter));
            return false;
        }
        if (!djvuWriter.AppendDjvuFileToDocument(encodedPath.constData())) {
            VELOR_WARNING(VelorScan::documentsLog)
                << "DjVu page not added to " << documentFileName << ": " << djvuWriter.lastErrorText();
            setErrorString(withReason(ki18n("Can not write DJVU document data").toString(), djvuWriter));
            QFile::remove(path);
            return false;
        }
        // The document has its own copy by now, so the temporary file can go and its number can be
        // used again.
        QFile::remove(path);
        return true;
    }
    // Reached only when every attempt ended in FileExists.
    setErrorString(ki18n("Can not save DJVU image for document append").toString());
    return false;
}

} // namespace VelorScan
