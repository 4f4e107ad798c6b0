// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/djvu/simpledjvuwriter.h"

#include "documents/djvu/simpleimage.h"
#include "documents/documentslog_p.h"
#include "documents/documentwriterutils_p.h"
#include "runtime/debug_p.h"
#include "runtime/writeall_p.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace SIMPLED_DJVU {

namespace {

// Resolutions the DjVuLibre 3.5 encoders accept.
constexpr int minimumDpi = 25;
constexpr int maximumBitonalDpi = 1200;
constexpr int maximumPhotoDpi = 4000;

const QString debugPrefix = QStringLiteral("SimpleDjvuWriter");

// Found from the pixels by classify(); it decides the Netpbm variant written and the encoder that
// reads it.
enum class PageKind { Bitonal, Grey, Colour };

// Reads three samples per pixel and stops at the first pixel whose samples differ. A middle grey
// does not end the search, since a coloured pixel may still follow.
PageKind classify(const SimpleImage& image)
{
    bool bitonal = true;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const unsigned char* p = image(0, y);
        for (int x = 0; x < width; ++x, p += 3) {
            if (p[0] != p[1] || p[1] != p[2])
                return PageKind::Colour;
            if (bitonal && p[0] != 0 && p[0] != 255)
                bitonal = false;
        }
    }
    return bitonal ? PageKind::Bitonal : PageKind::Grey;
}

// A DjVu file starts with the IFF magic and a FORM chunk of the given kind.
bool hasDjvuForm(const QByteArray& data, const char* kind)
{
    // The magic, "FORM" and the chunk length take 4 bytes each, so the kind stands at offset 12;
    // 16 bytes is the least that keeps the comparison inside the data.
    return data.size() >= 16 && data.startsWith("AT&TFORM")
        && std::memcmp(data.constData() + 12, kind, 4) == 0;
}

// The page as PBM, PGM or PPM, top row first; false with the system's reason.
bool writeNetpbm(const SimpleImage& image, PageKind kind, const QString& path, QString* reason)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        return false;
    }
    const auto failed = [&] {
        *reason = VelorScan::writeFailureReason(&file);
        return false;
    };
    const int width = image.width();
    const int height = image.height();
    const char* magic = kind == PageKind::Bitonal ? "P4" : kind == PageKind::Grey ? "P5" : "P6";
    QByteArray header
        = QByteArray(magic) + '\n' + QByteArray::number(width) + ' ' + QByteArray::number(height) + '\n';
    // PBM has no line for the largest sample value.
    if (kind != PageKind::Bitonal)
        header += "255\n";
    if (!VelorScan::writeAll(&file, header))
        return failed();
    // A row of 10 pixels takes 2 bytes as PBM, 10 as PGM and 30 as PPM.
    const int rowBytes = kind == PageKind::Bitonal ? (width + 7) / 8
        : kind == PageKind::Grey                   ? width
                                                   : width * 3;
    QByteArray row(rowBytes, '\0');
    // SimpleImage keeps its bottom row at y 0 while Netpbm begins with the top row, so the rows
    // are taken backwards.
    for (int y = height - 1; y >= 0; --y) {
        const unsigned char* p = image(0, y);
        if (kind == PageKind::Colour) {
            std::memcpy(row.data(), p, size_t(rowBytes));
        } else if (kind == PageKind::Grey) {
            // The three samples of a grey pixel are equal, so the first stands for all. Black and
            // white pages that encode() treats as grey come this way too.
            for (int x = 0; x < width; ++x)
                row[x] = char(p[x * 3]);
        } else {
            // The loop below just sets bits, so the bits of the row before must be gone.
            row.fill('\0');
            // PBM: a set bit is black.
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel is the highest bit: x 10 goes to byte 1 with mask 0x20.
                if (p[x * 3] == 0)
                    row[x >> 3] = char(row[x >> 3] | (0x80 >> (x & 7)));
            }
        }
        if (!VelorScan::writeAll(&file, row))
            return failed();
    }
    // Flushed here so that a full disk is reported, not lost when the file object is destroyed.
    if (!VelorScan::flushFileDevice(&file))
        return failed();
    return true;
}

QString missingToolText(const QString& name)
{
    return QStringLiteral("%1 is not installed (it comes with DjVuLibre, Debian package djvulibre-bin)")
        .arg(name);
}

// Runs a tool without a shell; false with a description when it does not end cleanly in time.
bool runTool(const QString& program, const QStringList& arguments, const QString& workingDirectory,
    int timeoutMs, QString* failure)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    // A tool that reads standard input gets the end of file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    // Puts the tool's error messages into what readAll() returns for the failure text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted()) {
        *failure = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return false;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits until the killed tool is gone, so that it no longer writes when the caller removes
        // the temporary directory.
        process.waitForFinished();
        *failure = QStringLiteral("%1 did not finish within %2 s").arg(program).arg(timeoutMs / 1000);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *failure = QStringLiteral("%1 failed (exit code %2): %3")
                       .arg(program)
                       .arg(process.exitCode())
                       .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

int encoderTimeoutMs(const SimpleImage& image)
{
    // c44 needs about 1 s for an A4 page at 300 dpi; this leaves room for a loaded machine.
    const double megapixels = double(image.width()) * image.height() / 1e6;
    return int(std::min(3600000.0, 120000.0 + megapixels * 10000.0));
}

} // namespace

// One document in progress: a duplicate of the caller's descriptor, a temporary directory with the
// page copies, and their names relative to it in page order. Destroying it removes the directory
// and gives up the document without writing.
class SimpleDjvuWriter::Document
{
public:
    explicit Document(const QString& pagesTemplate)
        : pages(pagesTemplate)
    { }
    int descriptor = -1;
    QTemporaryDir pages;
    QStringList pageFiles;

    ~Document()
    {
        // -1 means that there is no duplicate, or that CloseDjvuDocFile() has already closed it.
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

SimpleDjvuWriter::SimpleDjvuWriter() = default;

void SimpleDjvuWriter::setWorkDirectory(const QString& directory) { workDirectory = directory; }

// Tries the work directory, then the user's runtime directory, then the general temporary one,
// moving on when a path is unset or not writable.
QString SimpleDjvuWriter::temporaryTemplate() const
{
    QString base = workDirectory;
    if (base.isEmpty() || !QFileInfo(base).isWritable()) {
        // Made by the system for this user alone (mode 0700).
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (base.isEmpty() || !QFileInfo(base).isWritable())
            base = QDir::tempPath();
    }
    // QTemporaryDir makes the directory with mode 0700.
    return base + QStringLiteral("/.velor-djvu-XXXXXX");
}

// Returns an empty path for a missing tool. That result is remembered as well, so a tool installed
// after the first lookup is not noticed while the map is filled.
QString SimpleDjvuWriter::tool(const QString& name)
{
    // All three at the first need of one, so that a document is made by one set of tools.
    if (tools.isEmpty()) {
        for (const QString& each :
            { QStringLiteral("c44"), QStringLiteral("cjb2"), QStringLiteral("djvm") }) {
            const QString path = QStandardPaths::findExecutable(each);
            tools.insert(each, path);
            VELOR_DEBUG(VelorScan::documentsLog, debugPrefix)
                << each << ": " << (path.isEmpty() ? QStringLiteral("not installed") : path);
        }
    }
    return tools.value(name);
}

// A destructor can't return a failure, so it is merely logged. Callers who need the result call
// CloseDjvuDocFile() themselves.
SimpleDjvuWriter::~SimpleDjvuWriter()
{
    if (document && !CloseDjvuDocFile())
        VELOR_WARNING(VelorScan::documentsLog) << "DjVu document not completed: " << errorText;
}

// Returns false so that callers can record an error and leave in one statement. A later success
// does not reset the error, so lastError() has meaning just after a failed call.
bool SimpleDjvuWriter::fail(Error code, const QString& text)
{
    error = code;
    errorText = text;
    VELOR_DEBUG(VelorScan::documentsLog, debugPrefix) << text;
    return false;
}

SimpleDjvuWriter::Error SimpleDjvuWriter::lastError() const { return error; }

QString SimpleDjvuWriter::lastErrorText() const { return errorText; }

bool SimpleDjvuWriter::isDocumentOpen() const { return document != nullptr; }

int SimpleDjvuWriter::documentPageCount() const { return document ? document->pageFiles.size() : 0; }

// Runs the page through a Netpbm file and an external encoder, then reads the result back. The
// bytes in encoded count only when this returns true, as they are stored before they are checked.
bool SimpleDjvuWriter::encode(const SimpleImage& image, QByteArray* encoded)
{
    if (image.width() <= 0 || image.height() <= 0)
        return fail(Error::EncoderFailed, QStringLiteral("an empty image can not be encoded"));

    PageKind kind = classify(image);
    // An unset or tiny resolution is raised: 0 becomes 25.
    int dpi = std::max(minimumDpi, image.dpi());
    // cjb2 stops at 1200 dpi; finer black and white pages go to c44 as grey.
    if (kind == PageKind::Bitonal && dpi > maximumBitonalDpi)
        kind = PageKind::Grey;
    // Comes after the change to grey, so that those pages get the photo limit: black and white at
    // 2400 dpi keeps 2400, at 5000 it is recorded as 4000.
    if (kind != PageKind::Bitonal)
        dpi = std::min(dpi, maximumPhotoDpi);
    // The pixels are not resampled; just the resolution stored in the page differs.
    if (dpi != image.dpi())
        VELOR_WARNING(VelorScan::documentsLog)
            << "DjVu page of " << image.dpi() << " dpi is recorded as " << dpi << " dpi";

    const QString toolName = kind == PageKind::Bitonal ? QStringLiteral("cjb2") : QStringLiteral("c44");
    const QString encoder = tool(toolName);
    if (encoder.isEmpty()) {
        VELOR_WARNING(VelorScan::documentsLog) << missingToolText(toolName);
        return fail(Error::EncoderMissing, missingToolText(toolName));
    }

    // Removed with its contents on each return below, so no failure leaves page files behind.
    QTemporaryDir work(temporaryTemplate());
    if (!work.isValid())
        return fail(Error::WriteFailed, QStringLiteral("no temporary directory: %1").arg(work.errorString()));
    const QString input = work.filePath(kind == PageKind::Bitonal ? QStringLiteral("page.pbm")
            : kind == PageKind::Grey                              ? QStringLiteral("page.pgm")
                                                                  : QStringLiteral("page.ppm"));
    const QString output = work.filePath(QStringLiteral("page.djvu"));
    QString reason;
    if (!writeNetpbm(image, kind, input, &reason))
        return fail(Error::WriteFailed, QStringLiteral("can not write %1: %2").arg(input, reason));

    QString failure;
    const QStringList arguments { QStringLiteral("-dpi"), QString::number(dpi), input, output };
    if (!runTool(encoder, arguments, work.path(), encoderTimeoutMs(image), &failure)) {
        VELOR_WARNING(VelorScan::documentsLog) << failure;
        return fail(Error::EncoderFailed, failure);
    }
    QFile result(output);
    if (!result.open(QIODevice::ReadOnly))
        return fail(Error::EncoderFailed, QStringLiteral("%1 wrote no output").arg(toolName));
    *encoded = result.readAll();
    // A clean exit alone does not prove that a page was written, so the output's header is checked
    // too.
    if (!hasDjvuForm(*encoded, "DJVU"))
        return fail(Error::EncoderFailed, QStringLiteral("%1 wrote no DjVu page").arg(toolName));
    return true;
}

// Encodes the whole page in memory first, so a failed encoding writes nothing to the descriptor.
// The descriptor stays open and remains the caller's to close.
bool SimpleDjvuWriter::SaveImage(const SimpleImage& image, int descriptor)
{
    if (descriptor < 0)
        return fail(Error::WriteFailed, QStringLiteral("no file descriptor"));
    QByteArray encoded;
    try {
        if (!encode(image, &encoded))
            return false;
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory, QStringLiteral("out of memory"));
    }
    if (const int code = velorWriteAll(descriptor, encoded.constData(), size_t(encoded.size())))
        return fail(Error::WriteFailed, QStringLiteral("write failed: %1").arg(QString::fromLocal8Bit(strerror(code))));
    return true;
}

bool SimpleDjvuWriter::SaveImage(const SimpleImage& image, const char* path)
{
    if (!path || !*path)
        return fail(Error::WriteFailed, QStringLiteral("no file name"));
    // Reserving the name before the slow encoding keeps a retry under another name cheap.
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0) {
        // Kept at once, because building the message may change errno.
        const int code = errno;
        return fail(code == EEXIST ? Error::FileExists : Error::WriteFailed,
            QStringLiteral("can not create %1: %2")
                .arg(QFile::decodeName(path), QString::fromLocal8Bit(strerror(code))));
    }
    bool ok = SaveImage(image, descriptor);
    // close() can be the first to report a failed write, so it counts as a failure. An error
    // already recorded is kept.
    if (::close(descriptor) != 0 && ok)
        ok = fail(Error::WriteFailed, QStringLiteral("can not close %1").arg(QFile::decodeName(path)));
    // The exclusive open above means that this call made the file, so an earlier file of that name
    // is never removed here.
    if (!ok)
        ::unlink(path);
    return ok;
}

// Ends a document still open before starting the next; if that fails, the failure is logged and
// the new one is started all the same.
bool SimpleDjvuWriter::InitDocWriter(int descriptor)
{
    if (document && !CloseDjvuDocFile())
        VELOR_WARNING(VelorScan::documentsLog) << "previous DjVu document not completed: " << errorText;
    if (descriptor < 0)
        return fail(Error::WriteFailed, QStringLiteral("no file descriptor"));
    // Built aside and moved into document once complete, so a failure here leaves no half-made
    // document open.
    auto next = std::make_unique<Document>(temporaryTemplate());
    if (!next->pages.isValid())
        return fail(
            Error::WriteFailed, QStringLiteral("no temporary directory: %1").arg(next->pages.errorString()));
    // With a duplicate the caller may close its own descriptor early. Both share one file
    // position, so the output starts wherever that stands at closing. Close-on-exec keeps the
    // duplicate out of the tools.
    next->descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (next->descriptor < 0)
        return fail(Error::WriteFailed,
            QStringLiteral("can not duplicate the descriptor: %1")
                .arg(QString::fromLocal8Bit(strerror(errno))));
    document = std::move(next);
    return true;
}

// Keeps its own copy of the page, so the caller may delete the file at path after this returns.
// The descriptor is not written to until the document is closed.
bool SimpleDjvuWriter::AppendDjvuFileToDocument(const char* path)
{
    if (!document)
        return fail(Error::NoDocument, QStringLiteral("no document was started"));
    // A second page needs djvm when the document is closed; without it the page is refused now.
    if (!document->pageFiles.isEmpty() && tool(QStringLiteral("djvm")).isEmpty()) {
        VELOR_WARNING(VelorScan::documentsLog) << missingToolText(QStringLiteral("djvm"));
        return fail(Error::EncoderMissing, missingToolText(QStringLiteral("djvm")));
    }
    // A null path becomes an empty name, which fails to open below.
    const QString source = QFile::decodeName(path ? path : "");
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            Error::WriteFailed, QStringLiteral("can not read %1: %2").arg(source, file.errorString()));
    const QByteArray data = file.readAll();
    if (!hasDjvuForm(data, "DJVU"))
        return fail(Error::BadPageFile, QStringLiteral("%1 is not a one-page DjVu file").arg(source));

    // The first page is p000001.djvu. A number is used again after a failed copy, since that page
    // was not added.
    const QString name
        = QStringLiteral("p%1.djvu").arg(document->pageFiles.size() + 1, 6, 10, QLatin1Char('0'));
    QFile copy(document->pages.filePath(name));
    if (!copy.open(QIODevice::WriteOnly) || copy.write(data) != data.size() || !copy.flush()) {
        // Read before remove(), which can replace the file's error.
        const QString reason = copy.errorString();
        copy.remove();
        return fail(Error::WriteFailed, QStringLiteral("can not keep the page: %1").arg(reason));
    }
    // Added last, so the list names just those pages whose copies are complete.
    document->pageFiles.append(name);
    return true;
}

bool SimpleDjvuWriter::CloseDjvuDocFile()
{
    if (!document)
        return fail(Error::NoDocument, QStringLiteral("no document was started"));
    // Taken out of the member first, so the document is over whatever happens below: a failed
    // close can't be repeated, and the page copies go when this returns.
    const std::unique_ptr<Document> closing = std::move(document);
    // A document without pages counts as closed, and nothing is written.
    if (closing->pageFiles.isEmpty())
        return true;

    // A single page is already a complete document and needs no djvm.
    QString bundle = closing->pages.filePath(closing->pageFiles.first());
    if (closing->pageFiles.size() > 1) {
        const QString djvm = tool(QStringLiteral("djvm"));
        if (djvm.isEmpty())
            return fail(Error::EncoderMissing, missingToolText(QStringLiteral("djvm")));
        bundle = closing->pages.filePath(QStringLiteral("document.djvu"));
        QStringList arguments { QStringLiteral("-c"), bundle };
        // These names are relative, so djvm has to run in the pages directory; their order is the
        // page order.
        arguments += closing->pageFiles;
        QString failure;
        // Two minutes plus a second per page: 300 pages get 420 s.
        const int timeoutMs = 120000 + 1000 * closing->pageFiles.size();
        if (!runTool(djvm, arguments, closing->pages.path(), timeoutMs, &failure)) {
            VELOR_WARNING(VelorScan::documentsLog) << failure;
            return fail(Error::EncoderFailed, failure);
        }
    }
    QFile file(bundle);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Error::EncoderFailed, QStringLiteral("no bundled document: %1").arg(file.errorString()));
    const QByteArray data = file.readAll();
    // Checked before the first byte goes out, so a bad bundle leaves the caller's file as it was.
    // Several pages make a DJVM form, a single one stays DJVU.
    if (!hasDjvuForm(data, closing->pageFiles.size() > 1 ? "DJVM" : "DJVU"))
        return fail(Error::EncoderFailed, QStringLiteral("djvm wrote no DjVu document"));
    if (const int code = velorWriteAll(closing->descriptor, data.constData(), size_t(data.size())))
        return fail(Error::WriteFailed, QStringLiteral("write failed: %1").arg(QString::fromLocal8Bit(strerror(code))));
    const int descriptor = closing->descriptor;
    // Cleared before closing, so that the destructor does not close the same number again, which
    // may by then belong to another file.
    closing->descriptor = -1;
    if (::close(descriptor) != 0)
        return fail(Error::WriteFailed,
            QStringLiteral("close failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    return true;
}

} // namespace SIMPLED_DJVU
