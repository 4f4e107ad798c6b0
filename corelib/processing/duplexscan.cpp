// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/duplexscan.h>

#include "processing/processinglog_p.h"
#include "runtime/debug_p.h"
#include <VelorScan/device.h>
#include <VelorScan/processedpage.h>
#include <VelorScan/scanprocess.h>

#include <KLocalizedString>

#include <QPointer>
#include <QVector>

#include <algorithm>

namespace VelorScan {

class DuplexScanPrivate
{
public:
    QPointer<Device> device;
    DuplexScanData data;
    Document document;
    /// The uid of every page of the document, in the same order: pages that come back out of
    /// order from post-processing are put in their place by it.
    QVector<int> uids;
    QPointer<ScanProcess> process;
    /// The sheets whose two sides are known: the first 2 * sheetPairs pages of the document
    /// read front, back, front, ...
    int sheetPairs = 0;
    DuplexScan::Side side = DuplexScan::Side::Fronts;
    int frontCount = 0;
    int backCount = 0;
    bool confirmRequired = false;
    bool finished = false;
    ScanStatus finishStatus = Ok;
    QString errorString;
};

namespace {

QString debugPrefix(const DuplexScan* scan)
{
    return QStringLiteral("DuplexScan(0x%1)").arg(quintptr(scan), 0, 16);
}

// An empty feeder ends a side normally once the side gave a page.
ScanStatus sideStatus(ScanStatus status, int pages)
{
    return status == NoDocuments && pages > 0 ? Ok : status;
}

// A sheet is a separator when a side carries the barcode, or when both sides are blank: the
// blank back of a one-sided page separates nothing. Both sides of a separator sheet are marked
// (and are no blank pages to review); the sides of another sheet lose the mark.
void markSeparatorSheets(Document& document, int pairs, SeparatorKind kind)
{
    if (kind == SeparatorKind::None)
        return;
    const auto judge = [&document, kind](int first, int sides) {
        int marked = 0;
        QString code;
        for (int i = first; i < first + sides; ++i) {
            if (!document.isSeparator(i))
                continue;
            ++marked;
            if (code.isEmpty())
                code = document.separatorCode(i);
        }
        const bool separator = kind == SeparatorKind::Barcode ? marked > 0 : marked == sides;
        for (int i = first; i < first + sides; ++i) {
            if (separator) {
                document.markSeparator(i, code);
                document.clearSuspectedBlank(i);
            } else {
                document.clearSeparator(i);
            }
        }
    };
    for (int sheet = 0; sheet < pairs; ++sheet)
        judge(2 * sheet, 2);
    // A page whose other side is not known is judged alone.
    for (int i = 2 * pairs; i < document.pageCount(); ++i)
        judge(i, 1);
}

} // namespace

DuplexScan* DuplexScan::start(Device* device, const DuplexScanData& data, QObject* parent)
{
    if (!device || !device->isOpen())
        return nullptr;
    auto d = std::make_unique<DuplexScanPrivate>();
    d->device = device;
    d->data = data;
    return new DuplexScan(std::move(d), parent);
}

DuplexScan::DuplexScan(std::unique_ptr<DuplexScanPrivate>&& dd, QObject* parent)
    : QObject(parent)
    , d(std::move(dd))
{
    const Side first = d->data.mode == DuplexScanData::Mode::Device ? Side::Both : Side::Fronts;
    QMetaObject::invokeMethod(
        this, [this, first] { startSide(first); }, Qt::QueuedConnection);
}

DuplexScan::~DuplexScan()
{
    // The run delivers its last pages as it goes; this scan no longer takes them.
    if (ScanProcess* process = d->process) {
        process->disconnect(this);
        delete process;
    }
}

Document* DuplexScan::document() const { return &d->document; }

ScanProcess* DuplexScan::scanProcess() const { return d->process; }

DuplexScan::Side DuplexScan::side() const { return d->side; }

bool DuplexScan::isConfirmRequired() const { return d->confirmRequired; }

bool DuplexScan::isFinished() const { return d->finished; }

int DuplexScan::frontCount() const { return d->frontCount; }

int DuplexScan::backCount() const { return d->backCount; }

ScanStatus DuplexScan::finishStatus() const { return d->finishStatus; }

QString DuplexScan::errorString() const { return d->errorString; }

void DuplexScan::confirm()
{
    if (!d->confirmRequired)
        return;
    d->confirmRequired = false;
    startSide(Side::Backs);
}

void DuplexScan::cancel()
{
    if (d->finished)
        return;
    if (d->process) {
        // The run ends through processingFinished with the status of the cancelled page.
        d->process->cancel();
        return;
    }
    // Waiting for the turn (the fronts are the document), or not started yet.
    d->confirmRequired = false;
    finishScan(Ok);
}

void DuplexScan::startSide(Side side)
{
    if (d->finished)
        return;
    d->side = side;
    // Always through post-processing, so that every page arrives by pageProcessed.
    ScanProcess* process
        = ScanProcess::start(d->device, 0, d->data.confirmEachPage, &d->data.postProcessData, this);
    if (!process) {
        d->errorString = ki18n("The device was closed before the scan of the backs").toString();
        finishScan(Failed);
        return;
    }
    d->process = process;
    connect(process, &ScanProcess::pageProcessed, this, &DuplexScan::addPage);
    connect(process, &ScanProcess::processingFinished, this, &DuplexScan::sideFinished);
    Q_EMIT sideStarted(side);
}

void DuplexScan::addPage(const ProcessedPage& page)
{
    if (d->side == Side::Backs)
        ++d->backCount;
    else if (d->side == Side::Fronts || d->document.pageCount() % 2 == 0)
        ++d->frontCount;
    else
        ++d->backCount;
    // Results come in the order they were processed (a blank page is reported at once, ahead
    // of pages still being processed); uids rise in the order of scanning.
    const int index = int(std::upper_bound(d->uids.cbegin(), d->uids.cend(), page.uid) - d->uids.cbegin());
    d->uids.insert(index, page.uid);
    d->document.insertPage(index, page.image);
    // The text read on a page travels with it through the interleave and the turns.
    if (!page.text.isEmpty())
        d->document.setPageText(index, page.text);
    if (page.separator)
        d->document.markSeparator(index, page.separatorCode);
    // A blank page keeps its place until the sides are put together, so that it pairs with
    // the other side of its sheet.
    if (page.outcome == PageOutcome::Blank || page.suspectedBlank)
        d->document.markSuspectedBlank(index, page.darkRatio);
}

void DuplexScan::turnBacks()
{
    if (d->data.backRotation % 360 == 0)
        return;
    const bool alternating = d->side == Side::Both;
    const int first = alternating ? 1 : d->frontCount;
    for (int index = first; index < d->document.pageCount(); index += alternating ? 2 : 1)
        d->document.rotatePage(index, d->data.backRotation);
}

void DuplexScan::sideFinished(ScanStatus runStatus)
{
    if (ScanProcess* process = d->process) {
        d->errorString = process->errorString();
        process->deleteLater();
    }
    d->process = nullptr;
    const int pages = d->side == Side::Backs ? d->backCount : d->frontCount + d->backCount;
    const ScanStatus status = sideStatus(runStatus, pages);
    VELOR_DEBUG(VelorScan::processingLog, debugPrefix(this))
        << "side " << int(d->side) << " ended with " << runStatus << " after " << pages << " pages";
    if (status == Ok && d->side == Side::Fronts) {
        d->errorString.clear();
        d->confirmRequired = true;
        Q_EMIT turnRequired();
        return;
    }
    if (status == Ok)
        d->errorString.clear();
    if (d->side != Side::Fronts)
        turnBacks();
    if (status == Ok && d->side == Side::Backs) {
        if (d->backCount != d->frontCount)
            Q_EMIT countMismatch(d->frontCount, d->backCount);
        d->document.interleave(d->frontCount, d->data.backOrder);
        d->sheetPairs = std::min(d->frontCount, d->backCount);
    }
    // A duplex source gives the sides of each sheet one after the other.
    if (d->side == Side::Both)
        d->sheetPairs = d->document.pageCount() / 2;
    finishScan(status);
}

void DuplexScan::finishScan(ScanStatus status)
{
    if (d->finished)
        return;
    d->finished = true;
    d->finishStatus = status;
    markSeparatorSheets(d->document, d->sheetPairs, d->data.postProcessData.separatorData.kind);
    if (!d->data.postProcessData.keepBlankPages)
        d->document.removeSuspectedBlankPages();
    Q_EMIT finished(status);
}

} // namespace VelorScan
