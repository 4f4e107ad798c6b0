// SPDX-License-Identifier: LGPL-2.1-or-later
#include "duplexsession.h"

#include "commandline.h"
#include "documentfiles.h"
#include "interrupt.h"
#include "progressbar.h"
#include "recognition.h"
#include "scansession.h"

#include <VelorScan/device.h>
#include <VelorScan/document.h>
#include <VelorScan/scanprocess.h>

#include <QEventLoop>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unistd.h>

using namespace VelorScan;

namespace {

/// Enter on standard input: counted as it comes, so that answers typed ahead are kept.
class EnterKeys : public QObject
{
public:
    // The callback runs from the event loop through m_notifier, after each read that brought input
    // or the end of it. It carries no count, so the receiver has to ask take() and ended().
    explicit EnterKeys(std::function<void()> changed)
        : m_changed(std::move(changed))
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { read(); });
    }

    /// Takes one Enter; false when none was typed yet.
    bool take()
    {
        // Enters typed before the input ended are still handed out, so a caller asks take() first
        // and ended() only when that gave false.
        if (m_enters == 0)
            return false;
        --m_enters;
        return true;
    }
    bool ended() const { return m_ended; }

private:
    void read()
    {
        char buffer[4096];
        // One read per activation is enough: the notifier fires again while bytes remain. Text
        // before an Enter is ignored, so "yes\n\n" counts as two.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Neither error means that the input is over; the next activation tries again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Zero is the end of the input, and any other read error is treated the same, since no
        // Enter can be expected after it.
        if (n <= 0) {
            m_ended = true;
            // A descriptor at its end stays readable, so the notifier would otherwise fire without
            // pause.
            m_notifier.setEnabled(false);
        } else {
            m_enters += int(std::count(buffer, buffer + n, '\n'));
        }
        // The end is reported as well, because a prompt already waiting must then be given up.
        m_changed();
    }

    std::function<void()> m_changed;
    QSocketNotifier m_notifier;
    int m_enters = 0;
    bool m_ended = false;
};

// Runs one two-sided scan inside a local event loop. Signals of the scan and its processes, keys
// and interrupts all arrive on that loop, and whichever comes, answer() decides from the scan's
// present state whether an Enter is wanted.
class DuplexSession
{
public:
    DuplexSession(Device* device, const DuplexScanData& data, QTextStream& err)
        : m_data(data)
        , m_err(err)
        , m_progress(err)
        , m_keys([this] { answer(); })
        , m_scan(DuplexScan::start(device, data))
    {
        if (!m_scan)
            return;
        // The page signals belong to the process of the running side, so they are connected anew
        // for each side that starts.
        QObject::connect(m_scan.get(), &DuplexScan::sideStarted, [this] { watchRun(); });
        QObject::connect(m_scan.get(), &DuplexScan::turnRequired, [this] {
            m_err << "Turn the stack over and press Enter" << Qt::endl;
            // An Enter typed ahead has already had its callback, and an ended input brings no
            // further one, so the prompt itself must look at once.
            answer();
        });
        QObject::connect(m_scan.get(), &DuplexScan::countMismatch, [this](int fronts, int backs) {
            m_err << "velor-scan scan: " << fronts << (fronts == 1 ? " front" : " fronts") << " but " << backs
                  << (backs == 1 ? " back" : " backs") << "; the pages left over are at the end" << Qt::endl;
        });
        // This ends the wait in run(), also after a cancel, which does not leave the loop by
        // itself.
        QObject::connect(m_scan.get(), &DuplexScan::finished, &m_loop, &QEventLoop::quit);
        QObject::connect(&m_interrupt, &InterruptWatcher::interrupted, [this] {
            m_err << "\nvelor-scan scan: interrupted, cancelling" << Qt::endl;
            // Kept apart from the scan's status, so that run() can tell an interruption from a
            // failure.
            m_interrupted = true;
            m_scan->cancel();
        });
    }

    /// Scans the stack; false with a message when the scan failed.
    bool run(QString* message)
    {
        if (!m_scan) {
            *message = QStringLiteral("the scan could not be started");
            return false;
        }
        // A scan that finished before the loop runs has already sent its quit(), which a loop not
        // yet running forgets; exec() would then wait forever.
        if (!m_scan->isFinished())
            m_loop.exec();
        m_progress.finish();
        const ScanStatus status = m_scan->finishStatus();
        // The interruption is looked at first, so a status that the cancel caused is not reported
        // as a failure. Otherwise the text reads like "scan of the backs failed: STATUS (DETAIL)",
        // without the brackets when the scan has no error string.
        if (m_interrupted)
            *message = QStringLiteral("scan cancelled");
        else if (status != Ok)
            *message = QStringLiteral("scan of the %1 failed: %2%3")
                           .arg(m_scan->side() == DuplexScan::Side::Backs ? QStringLiteral("backs")
                                                                          : QStringLiteral("fronts"),
                               statusText(status),
                               m_scan->errorString().isEmpty()
                                   ? QString()
                                   : QStringLiteral(" (%1)").arg(m_scan->errorString()));
        // The message doubles as the result, so the caller must pass it in empty.
        return message->isEmpty();
    }

    const Document& document() const { return *m_scan->document(); }

private:
    void watchRun()
    {
        ScanProcess* process = m_scan->scanProcess();
        // Without confirmation the bar starts as soon as the page does. With it, the bar waits
        // until answer() has an Enter, so that the prompt and the bar do not mix.
        QObject::connect(process, &ScanProcess::newPage, [this, process] {
            if (!m_data.confirmEachPage) {
                m_progress.startPage(pageInStack(process));
                return;
            }
            // The prompt counts within the side, the progress bar over the stack: after three
            // fronts, the second back is "page 2 of the backs" here and page 5 there.
            m_err << "velor-scan scan: press Enter to scan page " << process->currentPage() << " of the "
                  << (m_scan->side() == DuplexScan::Side::Backs ? "backs" : "fronts")
                  << " (end of input stops)" << Qt::endl;
            // Looks for an Enter typed ahead, as after the prompt to turn the stack.
            answer();
        });
        QObject::connect(process, &ScanProcess::pageProgress,
            [this](int received, int expected) { m_progress.update(received, expected); });
        QObject::connect(process, &ScanProcess::pageReady, [this] { m_progress.finish(); });
    }

    /// The number of the side the run starts, counted over the whole stack as it is scanned: the
    /// backs after the fronts. The document cannot tell, its pages come after post-processing.
    int pageInStack(const ScanProcess* process) const
    {
        // With three fronts the first back is 3 + 1 = 4; for a front nothing is added.
        const int earlier = m_scan->side() == DuplexScan::Side::Backs ? m_scan->frontCount() : 0;
        return earlier + process->currentPage();
    }

    /// Hands an Enter typed to what waits for one: the turned stack or the next page.
    void answer()
    {
        // Keys can still arrive when no scan waits for them; they stay counted and have no effect.
        if (!m_scan || m_scan->isFinished())
            return;
        ScanProcess* process = m_scan->scanProcess();
        // One call spends at most one Enter. Further ones stay in m_keys for the next prompt,
        // which calls this method itself, so two typed ahead can answer two prompts.
        if (m_scan->isConfirmRequired()) {
            if (m_keys.take()) {
                m_scan->confirm();
            } else if (m_keys.ended()) {
                m_err << "velor-scan scan: end of input, the backs are not scanned; saving the fronts"
                      << Qt::endl;
                // Gives up the whole scan, as the backs cannot follow. m_interrupted stays false,
                // so run() judges this ending by the scan's status.
                m_scan->cancel();
            }
        } else if (process && process->isConfirmRequired()) {
            if (m_keys.take()) {
                // The bar is started before confirm() lets the page go on, so that it is ready for
                // the first progress.
                m_progress.startPage(pageInStack(process));
                process->confirm();
            } else if (m_keys.ended()) {
                m_err << "velor-scan scan: end of input, no further page" << Qt::endl;
                // Stops the process of this side only, not the two-sided scan as above.
                process->cancel();
            }
        }
    }

    const DuplexScanData m_data;
    QTextStream& m_err;
    ProgressBar m_progress;
    EnterKeys m_keys;
    const std::unique_ptr<DuplexScan> m_scan;
    // Declared after m_scan, so it exists only once start() has returned; a signal before that
    // ends the process as usual. It lives as long as the session, which covers the saving in
    // runDuplexScan().
    InterruptWatcher m_interrupt;
    QEventLoop m_loop;
    bool m_interrupted = false;
};

} // namespace

namespace {

/// What the page at index of a finished two-sided scan is, as a one-sided run reports its pages.
ProcessedPage pageState(const Document& document, int index, bool keepBlank)
{
    ProcessedPage page;
    page.separator = document.isSeparator(index);
    page.separatorCode = document.separatorCode(index);
    page.darkRatio = document.darkRatio(index);
    // A blank page gets one of two marks. If blanks are kept it is only suspected and is saved; if
    // not, its outcome is Blank and it is left out. Blank wins over a sheet not found, which does
    // not keep a page from being saved.
    const bool blank = document.isSuspectedBlank(index);
    page.suspectedBlank = blank && keepBlank;
    if (blank && !keepBlank)
        page.outcome = PageOutcome::Blank;
    else if (document.isSheetNotFound(index))
        page.outcome = PageOutcome::NoDocumentFound;
    return page;
}

} // namespace

int runDuplexScan(Device* device, const DuplexScanData& data, const OutputPlan& plan, const QString& textFile,
    QTextStream& out, QTextStream& err)
{
    // The scan keeps its blank pages, so that every page is numbered as it was scanned, the
    // blank backs that are not saved among them, as a one-sided scan numbers its pages.
    const bool keepBlank = data.postProcessData.keepBlankPages;
    // Only the copy is changed; the caller's own choice in keepBlank decides below what is left
    // out.
    DuplexScanData scanData = data;
    scanData.postProcessData.keepBlankPages = true;
    DuplexSession session(device, scanData, err);
    QString message;
    // A failed scan does not return here: the pages that arrived are still listed and saved, and
    // the failure shows in the exit code.
    const bool scanned = session.run(&message);
    if (!message.isEmpty())
        err << "velor-scan scan: " << message << Qt::endl;
    const Document& document = session.document();
    QVector<ProcessedPage> pages;
    int blankPages = 0;
    for (int index = 0; index < document.pageCount(); ++index) {
        pages << pageState(document, index, keepBlank);
        const ProcessedPage& page = pages.last();
        const QString note = pageNote(page);
        if (!note.isEmpty() && verbosity() != Verbosity::Quiet)
            err << "velor-scan scan: page " << index + 1 << note << Qt::endl;
        // A separator that looks blank counts as a separator alone. Counted twice, one such sheet
        // and one good page would give 1 + 1 = 2 pages to leave out of 2, and the good page would
        // be lost.
        if (!page.separator && page.outcome == PageOutcome::Blank)
            ++blankPages;
    }
    const int separatorPages = document.separatorPages().size();
    // Also true for a document without pages, 0 = 0 + 0. No output file and no text file is begun
    // then.
    if (document.pageCount() == separatorPages + blankPages) {
        if (scanned && verbosity() != Verbosity::Quiet)
            err << "velor-scan scan: " << nothingSaved(blankPages, separatorPages) << Qt::endl;
        return scanned ? ExitSuccess : ExitFailure;
    }
    // Nothing scanned is lost: what came is saved, also after a failure or an interruption.
    DocumentFiles::Naming naming;
    naming.command = QStringLiteral("scan");
    naming.split = data.postProcessData.separatorData.kind != SeparatorKind::None;
    naming.reportNames = verbosity() != Verbosity::Quiet;
    DocumentFiles files(plan, naming, out, err);
    QVector<PageText> texts;
    bool saved = true;
    for (int index = 0; index < document.pageCount() && saved; ++index) {
        if (pages.at(index).separator) {
            // A separator closes the current document and is not saved itself.
            files.endDocument();
        } else if (pages.at(index).outcome != PageOutcome::Blank) {
            saved = files.append(document.page(index), document.pageText(index));
            // Added only after the page was saved, so the text file never holds a page that the
            // output lacks.
            if (saved)
                texts.append(document.pageText(index));
        }
    }
    if (!saved)
        files.abort();
    // finish() stands on the left so that it also runs after an abort; the earlier failure still
    // counts.
    saved = files.finish() && saved;
    // The text file holds the pages saved, also when the scan or the saving failed after them.
    QString error;
    if (!textFile.isEmpty() && !writePageTexts(textFile, texts, &error)) {
        err << "velor-scan scan: " << error << Qt::endl;
        saved = false;
    }
    return scanned && saved ? ExitSuccess : ExitFailure;
}
