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
    void startSide(DuplexScan::Side side);
    void addPage(const ProcessedPage& page);
    void turnBacks();
    void sideFinished(ScanStatus status);
    void finishScan(ScanStatus status);

    /// Set by the scan's constructor.
    DuplexScan* q = nullptr;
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
    d->q = this;
    const Side first = d->data.mode == DuplexScanData::Mode::Device ? Side::Both : Side::Fronts;
    QMetaObject::invokeMethod(
        this, [this, first] { d->startSide(first); }, Qt::QueuedConnection);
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
    d->startSide(Side::Backs);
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
    d->finishScan(Ok);
}

void DuplexScanPrivate::startSide(DuplexScan::Side next)
{
    if (finished)
        return;
    side = next;
    // Always through post-processing, so that every page arrives by pageProcessed.
    ScanProcess* run = ScanProcess::start(device, 0, data.confirmEachPage, &data.postProcessData, q);
    if (!run) {
        errorString = ki18n("The device was closed before the scan of the backs").toString();
        finishScan(Failed);
        return;
    }
    process = run;
    QObject::connect(
        run, &ScanProcess::pageProcessed, q, [this](const ProcessedPage& page) { addPage(page); });
    QObject::connect(
        run, &ScanProcess::processingFinished, q, [this](ScanStatus status) { sideFinished(status); });
    Q_EMIT q->sideStarted(next);
}

void DuplexScanPrivate::addPage(const ProcessedPage& page)
{
    if (side == DuplexScan::Side::Backs)
        ++backCount;
    else if (side == DuplexScan::Side::Fronts || document.pageCount() % 2 == 0)
        ++frontCount;
    else
        ++backCount;
    // Results come in the order they were processed (a blank page is reported at once, ahead
    // of pages still being processed); uids rise in the order of scanning.
    const int index = int(std::upper_bound(uids.cbegin(), uids.cend(), page.uid) - uids.cbegin());
    uids.insert(index, page.uid);
    document.insertPage(index, page.image);
    // The text read on a page travels with it through the interleave and the turns.
    if (!page.text.isEmpty())
        document.setPageText(index, page.text);
    if (page.separator)
        document.markSeparator(index, page.separatorCode);
    if (page.outcome == PageOutcome::NoDocumentFound)
        document.markSheetNotFound(index);
    // A blank page keeps its place until the sides are put together, so that it pairs with
    // the other side of its sheet.
    if (page.outcome == PageOutcome::Blank || page.suspectedBlank)
        document.markSuspectedBlank(index, page.darkRatio);
}

void DuplexScanPrivate::turnBacks()
{
    if (data.backRotation % 360 == 0)
        return;
    const bool alternating = side == DuplexScan::Side::Both;
    const int first = alternating ? 1 : frontCount;
    for (int index = first; index < document.pageCount(); index += alternating ? 2 : 1)
        document.rotatePage(index, data.backRotation);
}

void DuplexScanPrivate::sideFinished(ScanStatus runStatus)
{
    if (ScanProcess* run = process) {
        errorString = run->errorString();
        run->deleteLater();
    }
    process = nullptr;
    const int pages = side == DuplexScan::Side::Backs ? backCount : frontCount + backCount;
    const ScanStatus status = sideStatus(runStatus, pages);
    VELOR_DEBUG(VelorScan::processingLog, debugPrefix(q))
        << "side " << int(side) << " ended with " << runStatus << " after " << pages << " pages";
    if (status == Ok && side == DuplexScan::Side::Fronts) {
        errorString.clear();
        confirmRequired = true;
        Q_EMIT q->turnRequired();
        return;
    }
    if (status == Ok)
        errorString.clear();
    if (side != DuplexScan::Side::Fronts)
        turnBacks();
    if (status == Ok && side == DuplexScan::Side::Backs) {
        if (backCount != frontCount)
            Q_EMIT q->countMismatch(frontCount, backCount);
        document.interleave(frontCount, data.backOrder);
        sheetPairs = std::min(frontCount, backCount);
    }
    // A duplex source gives the sides of each sheet one after the other.
    if (side == DuplexScan::Side::Both)
        sheetPairs = document.pageCount() / 2;
    finishScan(status);
}

void DuplexScanPrivate::finishScan(ScanStatus status)
{
    if (finished)
        return;
    finished = true;
    finishStatus = status;
    markSeparatorSheets(document, sheetPairs, data.postProcessData.separatorData.kind);
    if (!data.postProcessData.keepBlankPages)
        document.removeSuspectedBlankPages();
    Q_EMIT q->finished(status);
}

} // namespace VelorScan
