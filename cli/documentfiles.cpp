// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documentfiles.h"

#include "standardoutput.h"

#include <VelorScan/simpledocumentsaver.h>

#include <QEventLoop>

using namespace VelorScan;

/// One document's saver run.
struct DocumentFiles::Run
{
    SimpleDocumentSaver saver;
    /// With -o -: the file written, to copy once the run completes.
    QString savedFile;
    /// Pages appended and not written yet.
    int toSave = 0;
    // Set once and never cleared. An ended run no longer counts in pagesToSave() and no longer
    // holds up finishIfDone().
    bool ended = false;
};

DocumentFiles::DocumentFiles(
    const OutputPlan& plan, const Naming& naming, QTextStream& out, QTextStream& err, QObject* parent)
    : QObject(parent)
    , m_plan(plan)
    , m_naming(naming)
    , m_out(out)
    , m_err(err)
{ }

DocumentFiles::~DocumentFiles()
{
    // A saver stopped by its destructor reports to no half-destroyed list of runs.
    for (const std::unique_ptr<Run>& run : m_runs)
        run->saver.disconnect(this);
}

// Sets up a run without beginning it. The signals are connected before the caller's begin(), so
// that nothing the saver reports is missed.
DocumentFiles::Run* DocumentFiles::open()
{
    auto run = std::make_unique<Run>();
    // The handlers keep this pointer. It stays valid when the vector grows, since only the
    // unique_ptr moves, and runs are not removed before the destructor.
    Run* self = run.get();
    SimpleDocumentSaver& saver = run->saver;
    // Pages are JPEG only where that is smaller than lossless, at the quality asked for.
    if (m_plan.lossless)
        saver.setImageCompression(AbstractDocumentWriter::ImageCompression::Lossless);
    if (m_plan.jpegQuality > 0)
        saver.setJpegQuality(m_plan.jpegQuality);
    connect(&saver, &DocumentSaverBase::pageSaved, this, [this, self](const QString& fileName) {
        if (m_plan.toStandardOutput)
            self->savedFile = fileName.isEmpty() ? self->savedFile : fileName;
        else if (m_naming.reportNames && !fileName.isEmpty())
            m_out << fileName << Qt::endl;
        // Counted down before the signal, so a receiver that asks pagesToSave() gets the new
        // number.
        --self->toSave;
        Q_EMIT pageWritten();
    });
    connect(&saver, &DocumentSaverBase::documentSaved, this, [this, self](const QString& fileName) {
        if (m_plan.toStandardOutput) {
            // -o -: the one file, written in a private folder, goes to standard output.
            QString error;
            if (!copyFileToStandardOutput(fileName.isEmpty() ? self->savedFile : fileName, &error)) {
                fail(error);
                runEnded(self, false);
                return;
            }
        } else if (m_naming.reportNames && m_plan.multiPage && !fileName.isEmpty()) {
            m_out << fileName << Qt::endl;
        }
        runEnded(self, true);
    });
    connect(&saver, &DocumentSaverBase::errorOccurred, this, [this, self] {
        // fail() comes before runEnded(), which may emit finished(); this keeps failed() ahead of
        // it.
        fail(QStringLiteral("saving failed: %1").arg(self->saver.errorString()));
        runEnded(self, false);
    });
    connect(&saver, &DocumentSaverBase::aborted, this, [this, self] { runEnded(self, false); });
    m_runs.push_back(std::move(run));
    return self;
}

bool DocumentFiles::append(const QImage& page, const PageText& text)
{
    if (m_ending)
        return false;
    if (!m_open) {
        Run* run = open();
        // Counted before begin(), so a document that cannot begin uses up its number: after a
        // failed "scan_2" the next is "scan_3".
        ++m_documents;
        const QString baseName = m_naming.split
            ? QStringLiteral("%1_%2").arg(m_plan.baseName).arg(m_documents)
            : m_plan.baseName;
        // The format of a run follows its first page (pnm: PBM, PGM or PPM).
        if (!run->saver.begin(m_plan.directory, baseName, m_plan.formatFor(page), m_plan.multiPage,
                m_plan.firstNumber, m_plan.numberStep)) {
            // Marked by hand, as this run was never the open one and has no pages to report.
            run->ended = true;
            fail(QStringLiteral("cannot save: %1").arg(run->saver.errorString()));
            return false;
        }
        m_open = run;
    }
    if (!m_open->saver.appendPage(page, text)) {
        fail(QStringLiteral("cannot save page: %1").arg(m_open->saver.errorString()));
        Run* run = m_open;
        // Cleared before abort(), so the next page begins a new document rather than reaching the
        // one given up.
        m_open = nullptr;
        run->saver.abort();
        return false;
    }
    ++m_open->toSave;
    return true;
}

int DocumentFiles::pagesToSave() const
{
    int pages = 0;
    for (const std::unique_ptr<Run>& run : m_runs) {
        if (!run->ended)
            pages += run->toSave;
    }
    return pages;
}

void DocumentFiles::endDocument()
{
    if (!m_open)
        return;
    Run* run = m_open;
    m_open = nullptr;
    run->saver.end();
}

void DocumentFiles::end()
{
    if (m_ending)
        return;
    m_ending = true;
    endDocument();
    finishIfDone();
}

bool DocumentFiles::finish()
{
    end();
    // end() may already have emitted finished(); a loop started after that would never be told to
    // quit.
    if (!m_finished) {
        QEventLoop loop;
        connect(this, &DocumentFiles::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !m_failed;
}

void DocumentFiles::abort()
{
    if (m_ending)
        return;
    m_ending = true;
    if (Run* run = m_open) {
        m_open = nullptr;
        // A document cut short is a failure of the command, not of the files already written.
        m_failed = true;
        run->saver.abort();
    }
    finishIfDone();
}

void DocumentFiles::fail(const QString& message)
{
    m_err << "velor-scan " << m_naming.command << ": " << message << Qt::endl;
    // Every failure is printed, but failed() is emitted for the first one only.
    const bool first = !m_failed;
    m_failed = true;
    if (first)
        Q_EMIT failed();
}

void DocumentFiles::runEnded(Run* run, bool ok)
{
    // A saver may report an error and then an abort; only the first report of a run counts.
    if (run->ended)
        return;
    run->ended = true;
    if (run == m_open)
        m_open = nullptr;
    if (!ok)
        m_failed = true;
    // Setting ended took these pages out of pagesToSave(), so the drop is announced.
    if (run->toSave > 0)
        Q_EMIT pageWritten();
    finishIfDone();
}

void DocumentFiles::finishIfDone()
{
    if (!m_ending || m_finished)
        return;
    for (const std::unique_ptr<Run>& run : m_runs) {
        if (!run->ended && run->saver.isRunning())
            return;
    }
    // Set before the signal, so a receiver that calls back into this object cannot cause a second
    // finished().
    m_finished = true;
    Q_EMIT finished(!m_failed);
}
