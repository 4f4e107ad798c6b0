// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_MAINWINDOW_H
#define VELORSCANGUI_MAINWINDOW_H

#include <VelorScan/device.h>
#include <VelorScan/deviceopener.h>
#include <VelorScan/deviceoptionmodel.h>
#include <VelorScan/document.h>
#include <VelorScan/duplexscan.h>
#include <VelorScan/postprocessdata.h>
#include <VelorScan/processedpage.h>
#include <VelorScan/scanprocess.h>
#include <VelorScan/scansettings.h>
#include <VelorScan/simpledocumentsaver.h>

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QUndoStack>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QProgressBar;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;
class QTreeView;
class DeviceChooser;
class GlassView;
class ImageScaler;
class PageStrip;
class PartBreaks;
class PageView;
class SettingsPanel;

/// The scanning window: a toolbar (Scan, Preview, Save, Cancel), the scanner with its common
/// settings and, behind "Advanced", all its options; the glass with the preview, the scan
/// area and the sheet; the pages in a strip and one page large. Nothing slow runs on this
/// thread: opening a scanner, scanning, post-processing, turning and cutting pages, scaling
/// and saving all run on worker threads.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Closes the current scanner and starts opening name; false when that cannot start now.
    bool openDevice(const QString& name);
    /// Scans the whole glass quickly at a low resolution and shows it; false when it cannot start.
    bool startPreview();
    /// Starts a scan of the configured number of pages; false when it cannot start.
    bool startScan();
    /// Sets the scan area in millimetres as a drag on the glass does; false when refused.
    bool setScanArea(const QRectF& area);
    /// Sets the scan area as typed into the area box ("100x50+10+20"); false when refused.
    bool setScanAreaText(const QString& area);
    /// Drags the mouse on the glass from one point to another, in millimetres, as a user does.
    bool dragOnGlass(const QPointF& from, const QPointF& to);
    /// Marks the sheet on the glass by its corners in millimetres, as dragging them does.
    bool setSheetCorners(const QVector<QPointF>& corners);
    /// How a stack is scanned: its fronts only, both sides by turning the stack over between
    /// them, or both sides by the scanner's duplex source.
    enum class Sides { One, TurnedStack, DuplexSource };
    /// One edit of the pages as the page menu does it, pages counted from 1: "move 3 1",
    /// "rotate 2 left", "rotate 2 right", "rotate 2 180", "rotate backs" (every second page
    /// upside down), "reverse" (all pages), "reverse 2 4" (pages 2 to 4), "delete 1", "keep 2"
    /// and "drop 2" (a page marked as suspected blank), "undo", "redo".
    bool editPages(const QString& edit);
    /// Saves every page to path (format from its extension, else from the file dialog's
    /// filter, whose extension is added), in one file where the format allows unless perPage;
    /// the result follows by saveDone().
    bool saveTo(const QString& path, const QString& filter, bool perPage);
    /// Sets the scan panel: pages to scan (0: the whole feeder) and the processing switches.
    void setScanOptions(int pages, bool skipBlank, bool detectSheet, bool invert);
    /// Shows the preview ("preview") or the selected page ("page").
    void showView(const QString& view);
    void setAdvancedShown(bool shown);
    /// Opening, scanning, saving or any page work is still in progress.
    bool isBusy() const;
    /// Cancels the scan, or the save, in progress (Esc).
    void cancel();
    /// Stores the window's size and the Advanced switch for the next start.
    void saveWindowState() const;
    /// Sizes the window to the screen, or as it was left last time.
    void restoreWindowState();

    // What the window shows, for reports.
    QString deviceName() const;
    QString deviceLabel() const;
    QStringList listedDevices() const;
    /// How the last search for scanners ended: "ok", or why it failed.
    QString deviceSearch() const;
    int optionGroupCount() const;
    bool isAdvancedShown() const;
    int pageCount() const;
    QStringList pageSizes() const;
    int blankPageCount() const { return m_blankPages; }
    /// Corners of the sheet found on the selected page: 0 when none, -1 while looking.
    int frameCorners() const;
    QSize previewSize() const;
    QRectF scanArea() const;
    /// The area and the sheet as drawn on the glass, in this window's pixels.
    QRect areaOnWindow() const;
    QRect glassOnWindow() const;
    QPolygon sheetOnWindow() const;
    /// The progress texts shown during the last scan, each once, in order.
    QStringList progressSeen() const { return m_progressSeen; }
    /// How post-processing turned each page of the last scan, in degrees, in the order they came.
    QVector<int> rotations() const { return m_rotations; }
    /// Words of text recognised on each page, in the document's order.
    QStringList pageWords() const;
    /// Sets the text switches of the scan panel: turn pages upright, recognise text in languages
    /// (empty: off).
    void setTextOptions(bool upright, const QString& languages);
    /// Keeps pages that look blank, marked for review, instead of dropping them.
    void setReviewBlankPages(bool review);
    /// Sets the two-sided switch of the scan panel; backs are turned by 0 or 180 degrees.
    void setSides(Sides sides, int backRotation);
    /// Sets the split switch: the sheets that separate documents (None: no split), and for
    /// barcodes the pattern their text must match (empty: the default).
    void setSplit(VelorScan::SeparatorKind kind, const QString& pattern);
    /// The fronts are in and the window asks for the stack to be turned over.
    bool isAwaitingTurn() const;
    /// Answers the turn prompt as its buttons do: scan the backs, or finish without them.
    void answerTurn(bool scanBacks);
    /// The text of the message above the pages (the turn prompt, a count of sides that differ),
    /// empty when none is shown.
    QString bannerText() const;
    /// The documents the pages make, split at separator sheets, as page counts.
    QStringList partSizes() const;
    /// The message above the pages in this window's pixels; null when none is shown.
    QRect bannerOnWindow() const;
    /// The stack switches of the scan panel as shown: "name=value", "(unavailable)" when
    /// disabled or hidden.
    QStringList stackSwitches() const;
    /// The labels under the thumbnails, in order.
    QStringList stripLabels() const;
    QString statusText() const;
    /// What the last scan did, as the status bar said when it ended ("fronts: 3, backs: 3, ...").
    QString scanSummary() const { return m_scanSummary; }
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    /// A scan run ended and every page it delivered is in the document, post-processed; ok
    /// unless it failed (a run cancelled by the user is ok).
    void scanDone(bool ok);
    void previewDone(bool ok);
    void deviceOpened(bool ok);
    void saveDone(bool ok, const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Run { None, Preview, Scan };
    struct PreviewRestore
    {
        QString resolution;
        QRectF area;
        bool previewMode = false;
    };

    void buildActions();
    void buildPageActions();
    void buildUndoActions(QMenu* pageMenu);
    void buildTurnActions(QMenu* pageMenu);
    void buildMoveActions(QMenu* pageMenu);
    void buildBlankReviewActions(QMenu* pageMenu);
    void connectParts();
    void setUpSaver();
    QWidget* buildLeftPanel();
    QGroupBox* buildDeviceBox(QWidget* parent);
    QFormLayout* buildStackForm(QWidget* settingsBox);
    void addPageSwitches(QWidget* settingsBox, QVBoxLayout* settingsLayout);
    QWidget* buildPagesArea();
    void openChosenDevice();
    void deviceOpenFinished(VelorScan::OpenStatus status);
    void closeDevice();
    void showDeviceSettings();
    void connectProcess();
    void connectSide(VelorScan::ScanProcess* process);
    VelorScan::PostProcessData postProcessData() const;
    VelorScan::SeparatorKind splitKind() const;
    bool startDuplexScan(const VelorScan::PostProcessData& data);
    void mirrorDuplexPages(VelorScan::Document* pages);
    void sideStarted(VelorScan::DuplexScan::Side side);
    void duplexFinished(VelorScan::ScanStatus status);
    void splitAtSeparators(const VelorScan::Document* pages);
    void separatorFound(const VelorScan::ProcessedPage& page);
    QString pageLabel() const;
    bool isScanning() const { return m_process || m_duplex; }
    void showBanner(const QString& text, bool turnPrompt);
    void hideBanner();
    void updateStackSwitches();
    void newPage();
    void progress(int received, int expected);
    void pageReady(const QImage& image, int uid);
    void pageProcessed(const VelorScan::ProcessedPage& page);
    void scanFinished(VelorScan::ScanStatus status);
    void previewFinished(VelorScan::ScanStatus status);
    /// Tells how a scan run ended: done, cancelled, or an error with its reason.
    void reportScanEnd(
        bool ok, VelorScan::ScanStatus status, const QString& errorString, const QString& summary);
    void endRun();
    void detachProcess();
    void pageIsFinal(qint64 cacheKey);
    void detectSheetOnPreview(const QImage& preview);
    /// Runs job on the page off this thread, puts its result in the page's place (if the page is
    /// still there) and then calls done with the page's index.
    void runPageJob(
        qint64 cacheKey, std::function<QImage(const QImage&)> job, std::function<void(int index)> done = {});
    void rotatePage(int index, int quarterTurns);
    void save();
    void saveNextPart();
    void saveFinished(const QString& message, bool failed);
    void showPage(int index);
    void updateActions();
    void idleProgress();
    void tell(const QString& message);
    void reportError(const QString& message);

    VelorScan::DeviceOpener m_opener;
    std::unique_ptr<VelorScan::Device> m_device;
    VelorScan::ScanSettings m_settings;
    VelorScan::DeviceOptionModel m_optionModel;
    VelorScan::Document m_document;
    // The saver lives on a thread of its own: finishing a document (writing out a PDF, say)
    // waits for its writer, and that wait must not hold up the window.
    QThread* m_saveThread = nullptr;
    VelorScan::SimpleDocumentSaver* m_saver = nullptr;
    QUndoStack m_undo;
    QThreadPool m_pagePool;
    ImageScaler* m_scaler = nullptr;

    DeviceChooser* m_chooser = nullptr;
    QLabel* m_deviceInfo = nullptr;
    QCheckBox* m_advanced = nullptr;
    QTreeView* m_optionView = nullptr;
    SettingsPanel* m_settingsPanel = nullptr;
    QSpinBox* m_pageCount = nullptr;
    QCheckBox* m_confirmPages = nullptr;
    QCheckBox* m_skipBlank = nullptr;
    QCheckBox* m_detectSheet = nullptr;
    QCheckBox* m_invert = nullptr;
    QCheckBox* m_upright = nullptr;
    QCheckBox* m_reviewBlank = nullptr;
    QComboBox* m_sides = nullptr;
    QCheckBox* m_rotateBacks = nullptr;
    QComboBox* m_split = nullptr;
    QLineEdit* m_splitPattern = nullptr;
    QFrame* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QPushButton* m_bannerContinue = nullptr;
    QPushButton* m_bannerFinish = nullptr;
    QPushButton* m_bannerClose = nullptr;
    QCheckBox* m_recognize = nullptr;
    QComboBox* m_languages = nullptr;
    QLabel* m_confirmLabel = nullptr;
    QTabWidget* m_views = nullptr;
    GlassView* m_glass = nullptr;
    PageView* m_pageView = nullptr;
    PageStrip* m_strip = nullptr;
    QAction* m_perPage = nullptr;
    QProgressBar* m_progress = nullptr;

    QAction* m_scanAction = nullptr;
    QAction* m_previewAction = nullptr;
    QAction* m_cancelAction = nullptr;
    QAction* m_saveAction = nullptr;
    QAction* m_deleteAction = nullptr;
    QAction* m_moveLeftAction = nullptr;
    QAction* m_moveRightAction = nullptr;
    QAction* m_rotateLeftAction = nullptr;
    QAction* m_rotateRightAction = nullptr;
    QAction* m_rotateHalfAction = nullptr;
    QAction* m_rotateBacksAction = nullptr;
    QAction* m_reverseAction = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_continueAction = nullptr;
    QAction* m_keepAction = nullptr;
    QAction* m_dropAction = nullptr;

    QPointer<VelorScan::ScanProcess> m_process;
    // A two-sided scan; m_process is then the run of the side being scanned.
    QPointer<VelorScan::DuplexScan> m_duplex;
    PartBreaks* m_parts = nullptr;
    Run m_run = Run::None;
    PreviewRestore m_restore;
    QImage m_previewImage;
    QRectF m_previewGlass; // the part of the glass the preview shows, in millimetres
    bool m_detectingSheet = false;
    bool m_postProcessing = false;
    bool m_lastScanOk = false;
    bool m_cancelRequested = false;
    // The sheet marked on the glass and the area scanned, in millimetres, for cutting the
    // pages of the running scan.
    QVector<QPointF> m_cutCorners;
    QRectF m_cutArea;
    // Pages delivered but not yet post-processed, by uid, with the cache key of the page as
    // it went into the document, to find it again there.
    QHash<int, qint64> m_awaitingProcessing;
    // Where the pages of the running scan begin in the document, and the uids of those still
    // there, ascending: a separator sheet ends its document before the first page scanned
    // after it, whatever order post-processing answers in.
    int m_runFirst = 0;
    QVector<int> m_runUids;
    // The running scan puts pages by their place (two sides, separators): no edits meanwhile.
    bool m_runPlacesPages = false;
    int m_separators = 0;
    // A save of several documents: those still to write, in order.
    struct SavePart
    {
        QString base;
        QList<QPair<QImage, VelorScan::PageText>> pages;
    };
    QList<SavePart> m_saveQueue;
    QDir m_saveDirectory;
    QString m_saveExtension;
    bool m_saveMultiPage = false;
    QStringList m_savedFiles;
    int m_pageJobs = 0;
    int m_scannedPages = 0;
    int m_blankPages = 0;
    bool m_saving = false;
    int m_savePagesTotal = 0;
    int m_savePagesDone = 0;
    QString m_lastError;
    QString m_scanSummary;
    QStringList m_progressSeen;
    QVector<int> m_rotations; // by which post-processing turned the pages of the last scan
    QElapsedTimer m_progressClock;
};

#endif
