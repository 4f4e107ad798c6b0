// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DUPLEXSCAN_H
#define VELORSCAN_DUPLEXSCAN_H

#include <VelorScan/document.h>
#include <VelorScan/postprocessdata.h>
#include <VelorScan/scanstatus.h>
#include <VelorScan/velorscancore_export.h>

#include <QObject>
#include <QString>

#include <memory>

namespace VelorScan {

class Device;
class DuplexScanPrivate;
class ScanProcess;
struct ProcessedPage;

/// How a two-sided stack is scanned.
struct DuplexScanData
{
    /// Where the backs come from.
    enum class Mode {
        /// A one-sided feeder: the fronts of the stack, then the stack turned over and its
        /// backs, last sheet first; the two runs are interleaved at the end.
        Manual,
        /// The scanner's own duplex source: front, back, front, ... in one run.
        Device,
    };
    /// Where the backs come from; Manual by default.
    Mode mode = Mode::Manual;
    /// Manual only: the order the backs come in (a turned stack gives them reversed).
    Document::BackOrder backOrder = Document::BackOrder::Reversed;
    /// Every back is turned clockwise by this many degrees (a multiple of 90); 180 for a
    /// scanner that turns sheets over their short edge.
    int backRotation = 0;
    /// Every page waits for ScanProcess::confirm() of the side's run.
    bool confirmEachPage = false;
    /// The processing of every page, as for ScanProcess::start().
    PostProcessData postProcessData;
};

/**
 * Scans a stack of two-sided sheets into one document in reading order, on top of
 * ScanProcess: one run of the whole feeder per side (Manual) or one run of a duplex source
 * (Device). Pages arrive in document() as they are processed, in the order they were scanned;
 * with Manual the run then pauses, emitting turnRequired(), until confirm() starts the backs,
 * and the two runs are interleaved when the backs are done. When the counts of fronts and backs
 * differ, countMismatch() reports it and the pages left over follow at the end: nothing is
 * thrown away. Pages the blank-page test finds blank keep their place while the sides are put
 * together (a blank back pairs with its front) and are then dropped, unless
 * PostProcessData::keepBlankPages keeps them, marked as suspected blank. A page on which the
 * sheet detection found no sheet is marked so (Document::isSheetNotFound()).
 *
 * With PostProcessData::separatorData the separator sheets stay in document(), both their sides
 * marked (Document::isSeparator()), for the caller to split the document there and save
 * neither side. A sheet is a separator when one of its sides carries the barcode, or, for blank
 * separators, when both sides are blank: the blank back of a one-sided page separates nothing
 * (it is a blank page as any other). A page whose other side is unknown (left over from a count
 * mismatch, or of a scan that ended before the backs were put together) is judged alone.
 *
 * Created only by start(); the first run begins on the next turn of the event loop. The object
 * belongs to the thread that called start(); the device must stay open until finished().
 */
class VELORSCANCORE_EXPORT DuplexScan : public QObject
{
    Q_OBJECT

public:
    /// The side being scanned.
    enum class Side {
        Fronts,
        Backs,
        /// A duplex source, both sides in one run.
        Both,
    };
    Q_ENUM(Side)

    /// Starts scanning on an open device; null, emitting nothing, when the device is null or
    /// not open.
    static DuplexScan* start(Device* device, const DuplexScanData& data, QObject* parent = nullptr);
    ~DuplexScan() override;

    /// The pages so far; at the end, the stack in reading order. Owned by this object.
    Document* document() const;
    /// The run scanning now (null between the runs and after the end); it changes at each
    /// sideStarted(). Connect to its newPage(), pageProgress() and, with confirmEachPage, call
    /// its confirm().
    ScanProcess* scanProcess() const;
    /// The side scanning now, or the last one after the end.
    Side side() const;
    /// True while the run waits for confirm() to scan the backs.
    bool isConfirmRequired() const;
    /// Whether finished() has been emitted.
    bool isFinished() const;
    /// Fronts and backs scanned so far, blank pages included; with Device the pages at odd and
    /// even places in the order of scanning.
    int frontCount() const;
    /// See frontCount().
    int backCount() const;
    /// The status finished() carried; Ok before the end.
    ScanStatus finishStatus() const;
    /// Why the scan failed: the run's error text; empty otherwise.
    QString errorString() const;

public Q_SLOTS:
    /// The stack was turned over: scans the backs. Nothing when no turn is awaited.
    void confirm();
    /// Ends the scan: a running page is cancelled; while the turn is awaited the fronts are kept
    /// as the document (finished() with Ok).
    void cancel();

Q_SIGNALS:
    /// A run started; scanProcess() is that run.
    void sideStarted(VelorScan::DuplexScan::Side side);
    /// The fronts are in: the stack must be turned over and confirm() called (or cancel()).
    void turnRequired();
    /// The backs are in and their count differs from the fronts'; emitted before finished().
    void countMismatch(int fronts, int backs);
    /// Exactly once, when document() holds the result. status is Ok when every side ended
    /// normally (an empty feeder ends a side that gave a page), else the failed run's status;
    /// then the sides are not interleaved: the fronts are followed by the backs scanned so far.
    void finished(VelorScan::ScanStatus status);

private:
    // Only start() makes a scan.
    VELORSCANCORE_NO_EXPORT explicit DuplexScan(std::unique_ptr<DuplexScanPrivate>&& d, QObject* parent);

    const std::unique_ptr<DuplexScanPrivate> d;
};

} // namespace VelorScan

#endif
