// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mainwindow.h"
#include "devicechooser.h"
#include "glassview.h"
#include "imagescaler.h"
#include "optiondelegate.h"
#include "pagecommands.h"
#include "pagestrip.h"
#include "pageview.h"
#include "partbreaks.h"
#include "settingspanel.h"

#include <VelorScan/deviceoption.h>
#include <VelorScan/docdetector.h>
#include <VelorScan/postprocessdata.h>
#include <VelorScan/sheetcutout.h>
#include <VelorScan/textrecognizer.h>

#include <KLocalizedString>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

using namespace VelorScan;

namespace {

// One entry of the save dialog's format list. saveTo finds the entry the user picked by comparing
// the whole filter text, so the text must come out the same each time saveFormats builds the list.
struct SaveFormat
{
    QString name; // the writer's format name and the file extension
    QString filter;
    // Whether one file can hold several pages. saveTo combines it with the per-page choice, so
    // false here wins whatever the user ticked.
    bool multiPage;
};

// The order matters: the first entry is the filter the dialog starts with, and the format saveTo
// falls back on when neither the filter nor the extension names one. The first three entries do
// not depend on Qt's writers, so the list is never empty.
QList<SaveFormat> saveFormats()
{
    QList<SaveFormat> formats {
        { QStringLiteral("pdf"), i18n("PDF document (*.pdf)"), true },
        { QStringLiteral("tiff"), i18n("TIFF image (*.tiff *.tif)"), true },
        { QStringLiteral("djvu"), i18n("DjVu document (*.djvu *.djv)"), true },
    };
    // Qt's image formats come from plugins, so what can be written differs between installations;
    // a format without a writer is not offered.
    const QList<QByteArray> written = QImageWriter::supportedImageFormats();
    for (const char* name : { "png", "jpg", "bmp", "webp", "ppm", "pgm", "pbm" }) {
        if (!written.contains(QByteArray(name)))
            continue;
        const QString format = QString::fromLatin1(name);
        // Gives, for instance, "PNG image (*.png)". An image format holds a single page, hence
        // false.
        formats.append({ format, i18n("%1 image (*.%2)", format.toUpper(), format), false });
    }
    return formats;
}

// The lowest resolution of at least 50 dpi the scanner offers: quick, and sharp enough to
// place the area.
QString previewResolution(const QStringList& offered)
{
    QList<double> values;
    for (const QString& text : offered) {
        // An offered text that is not a number, or is zero or negative, is left out instead of
        // failing the preview.
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (ok && value > 0)
            values.append(value);
    }
    // With the values in ascending order the first one that reaches 50 is the lowest that does:
    // 300, 25, 75 and 150 give 75.
    std::sort(values.begin(), values.end());
    for (double value : qAsConst(values)) {
        if (value >= 50)
            return QString::number(value);
    }
    // No value reaches 50: the highest comes closest, so 25 and 40 give 40. Without a single
    // readable value a usual low resolution is asked for.
    return values.isEmpty() ? QStringLiteral("75") : QString::number(values.last());
}

// Scales each axis on its own and moves the origin: x = 50 in an area from 0 to 200 becomes 250 on
// a page 1000 pixels wide. It divides by the width and height of from, so from must not be empty;
// pageIsFinal tests its area before it gets here.
QPointF mapBetween(const QPointF& p, const QRectF& from, const QRectF& to)
{
    return { to.left() + (p.x() - from.left()) * to.width() / from.width(),
        to.top() + (p.y() - from.top()) * to.height() / from.height() };
}

// Why a scan ended without its pages, in the user's words: the device's own text when it gave
// one, else what its status means.
QString failureReason(ScanStatus status, const QString& errorString)
{
    // The device's text wins even when the status has a sentence of its own below.
    if (!errorString.isEmpty())
        return errorString;
    switch (status) {
    case ScanStatus::AccessDenied:
        return i18n("access to the scanner was denied");
    case ScanStatus::Jammed:
        return i18n("the paper jammed in the feeder");
    case ScanStatus::NoDocuments:
        return i18n("there is no paper in the feeder");
    case ScanStatus::CoverOpen:
        return i18n("the scanner's cover is open");
    case ScanStatus::Cancelled:
        return i18n("the scanner cancelled the scan");
    // Neither of these names a cause, so both end in the general sentence. With every status
    // listed and no default, a compiler that checks switches can point here when a status is
    // added.
    case ScanStatus::Ok:
    case ScanStatus::Failed:
        break;
    }
    return i18n("the scanner reported an error");
}

// The separator sheets among the pages of a two-sided run. Both sides of a sheet are marked and
// lie next to each other once the sides are paired; a page whose other side is not known is a
// sheet of its own.
int separatorSheets(const Document& pages, bool sidesPaired)
{
    const QVector<int> marked = pages.separatorPages();
    // Without pairing, neighbours in the document may belong to different sheets, so each marked
    // page counts alone.
    if (!sidesPaired)
        return marked.size();
    int sheets = 0;
    for (int i = 0; i < marked.size(); ++i) {
        ++sheets;
        // Two marked pages in a row are the two sides of one sheet, and the second is stepped
        // over. Marked pages 4, 5 and 8 make two sheets; 4, 5, 6 and 7 also make two, since
        // pairing starts afresh after each pair. This needs the page numbers in ascending order.
        if (i + 1 < marked.size() && marked.at(i + 1) == marked.at(i) + 1)
            ++i;
    }
    return sheets;
}

} // namespace

// The steps depend on each other. The actions come first because buildPagesArea puts them on
// buttons, and the option view comes before buildLeftPanel, which lays it out. connectParts needs
// the widgets of both areas, and updateActions comes last because it touches nearly all of them.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_scaler(new ImageScaler(this))
    , m_parts(new PartBreaks(&m_document, this))
{
    setWindowTitle(i18n("Velor Scan"));
    // At most two page jobs run at once. Each holds a page and its result, so the limit bounds the
    // memory used as well as the load.
    m_pagePool.setMaxThreadCount(2);

    buildActions();

    m_optionView = new QTreeView(this);
    m_optionView->setModel(&m_optionModel);
    auto* delegate = new OptionDelegate(m_optionView);
    m_optionView->setItemDelegate(delegate);
    m_optionView->setAlternatingRowColors(true);
    m_optionView->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_optionView->setAccessibleName(i18n("Scanner options"));
    m_optionView->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_optionView->header()->setStretchLastSection(true);
    m_optionView->setMinimumHeight(260);
    connect(delegate, &OptionDelegate::writeFailed, this, &MainWindow::reportError);
    // A reset makes the tree view forget which rows are hidden and expanded, so both are set again
    // each time. The view connected itself to the model in setModel above, so its own reset has
    // already run when this is called.
    connect(&m_optionModel, &QAbstractItemModel::modelReset, this, [this] {
        // Option 0 is the option count: nothing to see or edit.
        const QModelIndex first = m_optionModel.index(0, 0);
        if (first.isValid() && m_optionModel.option(first)->index() == 0)
            m_optionView->setRowHidden(0, QModelIndex(), true);
        m_optionView->expandAll();
        m_optionView->header()->resizeSection(0, 170);
    });

    auto* left = new QScrollArea(this);
    left->setWidget(buildLeftPanel());
    left->setWidgetResizable(true);
    left->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    left->setFrameShape(QFrame::NoFrame);
    // Without a horizontal scroll bar, anything wider than the area could not be reached, so the
    // area may not become narrower than the panel's minimum.
    left->setMinimumWidth(left->widget()->minimumSizeHint().width() + 20);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(left);
    splitter->addWidget(buildPagesArea());
    // When the window grows, the extra width goes to the pages and the settings keep theirs.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    setCentralWidget(splitter);

    m_progress = new QProgressBar(this);
    m_progress->setMinimumWidth(260);
    m_progress->setMaximumWidth(360);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(true);
    m_progress->setFormat(QString());
    m_progress->setValue(0);
    statusBar()->addPermanentWidget(m_progress);
    statusBar()->showMessage(i18n("Choose a scanner to begin."));

    connectParts();
    setUpSaver();
    // The box starts unticked, so setAdvancedShown leaves it alone here and only hides the view;
    // no toggled signal would have done that.
    setAdvancedShown(false);
    updateActions();
}

// Wires the parts together. What the strip asks for becomes a command on the undo stack, the
// command changes the document, and the document's signals bring the strip, the page view and the
// actions up to date. No part changes another one's pages directly.
void MainWindow::connectParts()
{
    connect(&m_opener, &DeviceOpener::finished, this, &MainWindow::deviceOpenFinished);
    connect(m_strip, &PageStrip::currentPageChanged, this, &MainWindow::showPage);
    connect(m_strip, &PageStrip::moveRequested, this,
        [this](int from, int to) { m_undo.push(new MovePageCommand(&m_document, from, to)); });
    // Opening a page from the strip selects it first, so that the switch to the page tab already
    // finds it current.
    connect(m_strip, &PageStrip::openRequested, this, [this](int index) {
        m_strip->selectPage(index);
        m_views->setCurrentIndex(1);
    });
    // showPage asks the scaler for images that may not be ready yet. When one is, showPage runs
    // again and finds it. Thumbnails do not concern the large view, so they are ignored here.
    connect(m_scaler, &ImageScaler::ready, this, [this](qint64, ImageScaler::Size size) {
        if (size != ImageScaler::Thumbnail)
            showPage(m_strip->currentPage());
    });
    connect(m_scaler, &ImageScaler::frameReady, this, [this] { showPage(m_strip->currentPage()); });
    // showPage prepares the large page only while its tab shows, so it has to run again when the
    // tab changes.
    connect(m_views, &QTabWidget::currentChanged, this, [this] { showPage(m_strip->currentPage()); });
    // An inserted page becomes the current one, so the view follows a running scan.
    connect(&m_document, &Document::pageInserted, this, [this](int index) {
        m_strip->selectPage(index);
        updateActions();
    });
    connect(&m_document, &Document::pageRemoved, this, &MainWindow::updateActions);
    connect(m_parts, &PartBreaks::changed, this, [this] { m_strip->setPartStarts(m_parts->starts()); });
    connect(&m_document, &Document::pageChanged, this, &MainWindow::updateActions);
    connect(&m_undo, &QUndoStack::indexChanged, this, &MainWindow::updateActions);

    // The dragged rectangle is only a wish: setScanArea hands it to the device and draws what the
    // device made of it.
    connect(m_glass, &GlassView::areaEdited, this, [this](const QRectF& area) { setScanArea(area); });
    // The corners are not stored here: startScan reads them from the glass view when the next scan
    // begins. Ticking the box is what makes it do so.
    connect(m_glass, &GlassView::sheetEdited, this, [this](const QVector<QPointF>& corners) {
        tell(i18n("The sheet's corners were moved; the next scan cuts the sheet out along them."));
        m_detectSheet->setChecked(true);
        Q_UNUSED(corners)
    });
    // The rectangle follows the setting whoever changed it: the glass, the settings panel, the
    // option list or setScanAreaText.
    connect(&m_settings, &ScanSettings::scanAreaSettingChanged, this, [this] {
        const ScanSettings::ScanAreaSetting area = m_settings.scanArea();
        m_glass->setGlass(area.available ? area.entireScanArea() : QRectF());
        m_glass->setArea(area.available ? area.scanArea() : QRectF());
    });
}

// The saver's signals come queued from its thread.
void MainWindow::setUpSaver()
{
    m_saveThread = new QThread(this);
    // It has no parent, since an object with a parent cannot be moved to another thread. The
    // destructor therefore deletes it itself.
    m_saver = new SimpleDocumentSaver();
    m_saver->moveToThread(m_saveThread);
    m_saveThread->start();
    // The count runs on across all documents of a split save: with parts of 3 and 2 pages, the
    // first page of the second part is page 4 of 5.
    connect(m_saver, &DocumentSaverBase::pageSaved, this, [this] {
        m_progress->setValue(++m_savePagesDone);
        m_progress->setFormat(i18n("Saving page %1 of %2", m_savePagesDone, m_savePagesTotal));
    });
    connect(m_saver, &DocumentSaverBase::documentSaved, this, [this](const QString& file) {
        m_savedFiles.append(file);
        // More documents wait, so the next one starts and m_saving stays set. saveFinished thus
        // reports success only once, after the last document.
        if (!m_saveQueue.isEmpty()) {
            saveNextPart();
            return;
        }
        if (m_savedFiles.size() == 1)
            saveFinished(
                i18np("Saved one page to %2", "Saved %1 pages to %2", m_savePagesTotal, file), false);
        else
            saveFinished(i18np("Saved one page in %2 documents: %3", "Saved %1 pages in %2 documents: %3",
                             m_savePagesTotal, m_savedFiles.size(), m_savedFiles.join(QStringLiteral(", "))),
                false);
    });
    // The error text is read on the saver's thread, where the saver keeps it.
    connect(m_saver, &DocumentSaverBase::errorOccurred, m_saver, [this] {
        const QString error = m_saver->errorString();
        // saveFinished changes widgets, which only the window's thread may do, so the copied text
        // is posted there.
        QMetaObject::invokeMethod(
            this, [this, error] { saveFinished(i18n("Saving failed: %1", error), true); },
            Qt::QueuedConnection);
    });
    connect(m_saver, &DocumentSaverBase::aborted, this,
        [this] { saveFinished(i18n("Saving was cancelled; the files written so far stay."), false); });
}

// Stops whatever could still call back into the window before its members go: the run, then the
// saver on its thread, then the page jobs. The device is closed last, when no scan uses it any
// more.
MainWindow::~MainWindow()
{
    // The workers stop before the objects they feed go.
    delete m_duplex;
    delete m_process;
    // A save still running ends here, its files as written so far.
    QMetaObject::invokeMethod(
        m_saver, [this] { m_saver->abort(); }, Qt::BlockingQueuedConnection);
    // The blocking call above has returned, so abort is done. quit ends the thread's event loop,
    // and wait makes sure that nothing runs on the saver any more when it is deleted.
    m_saveThread->quit();
    m_saveThread->wait();
    delete m_saver;
    // Page jobs hold a pointer to the window and post their results to it, so they have to be over
    // while it still exists.
    m_pagePool.waitForDone();
    closeDevice();
}

// Builds the menus and the tool bar. The actions are kept in members because updateActions enables
// and disables them and editPages triggers some of them.
void MainWindow::buildActions()
{
    QMenu* fileMenu = menuBar()->addMenu(i18n("&File"));
    m_saveAction = fileMenu->addAction(
        QIcon::fromTheme(QStringLiteral("document-save")), i18n("&Save…"), this, &MainWindow::save);
    m_saveAction->setShortcut(QKeySequence::Save);
    m_saveAction->setToolTip(i18n("Save the pages (Ctrl+S)"));
    // Nothing happens when this is toggled: save reads its state at the moment the user saves.
    m_perPage = fileMenu->addAction(i18n("One File for Each Pa&ge"));
    m_perPage->setCheckable(true);
    m_perPage->setToolTip(i18n("Save each page in a file of its own, also as PDF, TIFF or DjVu"));
    fileMenu->addSeparator();
    QAction* quit = fileMenu->addAction(i18n("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QMenu* scanMenu = menuBar()->addMenu(i18n("S&can"));
    m_openAction = scanMenu->addAction(i18n("&Open Scanner"), this, &MainWindow::openChosenDevice);
    m_openAction->setShortcut(QKeySequence::Open);
    m_previewAction = scanMenu->addAction(QIcon::fromTheme(QStringLiteral("document-preview")),
        i18n("&Preview"), this, [this] { startPreview(); });
    m_previewAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m_previewAction->setToolTip(i18n("Scan the whole glass quickly to choose the area (Ctrl+P)"));
    m_scanAction = scanMenu->addAction(
        QIcon::fromTheme(QStringLiteral("scanner")), i18n("&Scan"), this, [this] { startScan(); });
    m_scanAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    m_scanAction->setToolTip(i18n("Scan the pages (Ctrl+Return)"));
    m_cancelAction = scanMenu->addAction(
        QIcon::fromTheme(QStringLiteral("process-stop")), i18n("&Cancel"), this, &MainWindow::cancel);
    m_cancelAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_cancelAction->setToolTip(i18n("Cancel the scan or the save (Esc)"));
    // One action serves two waits: for the stack to be turned over, and for the next page to be
    // confirmed. The turn is asked about first, because during a two-sided run m_process may still
    // point to the side already scanned.
    m_continueAction = scanMenu->addAction(i18n("&Continue"), this, [this] {
        if (isAwaitingTurn())
            answerTurn(true);
        else if (m_process && m_process->isConfirmRequired())
            m_process->confirm();
        // The answer ends the wait, so the Continue action and the hint beside the settings have
        // to be brought up to date.
        updateActions();
    });
    m_continueAction->setToolTip(
        i18n("Scan the next page, or the backs once the stack is turned over (Ctrl+N)"));
    m_continueAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));

    // Has to run before the lists below, which already use the page actions.
    buildPageActions();

    QToolBar* toolBar = addToolBar(i18n("Main"));
    toolBar->setObjectName(QStringLiteral("mainToolBar"));
    toolBar->setMovable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (QAction* action : { m_scanAction, m_previewAction, m_saveAction, m_cancelAction })
        toolBar->addAction(action);

    // The window carries the actions itself as well, so that their shortcuts do not depend on a
    // menu or tool bar being shown.
    for (QAction* action : { m_saveAction, m_scanAction, m_previewAction, m_cancelAction, m_moveLeftAction,
             m_moveRightAction, m_rotateLeftAction, m_rotateRightAction, m_rotateHalfAction,
             m_rotateBacksAction, m_reverseAction, m_deleteAction, m_undoAction, m_redoAction, m_keepAction,
             m_dropAction, m_openAction, m_continueAction, quit })
        addAction(action);
}

// The page menu: every change of the pages goes through the undo stack.
void MainWindow::buildPageActions()
{
    QMenu* pageMenu = menuBar()->addMenu(i18n("&Page"));
    // The order of these calls is the order of the entries in the menu.
    buildUndoActions(pageMenu);
    pageMenu->addSeparator();
    buildTurnActions(pageMenu);
    buildMoveActions(pageMenu);
    pageMenu->addSeparator();
    buildBlankReviewActions(pageMenu);
}

// Undo and Redo, named after the change they would undo or redo.
void MainWindow::buildUndoActions(QMenu* pageMenu)
{
    // The menu names what would be undone; the button beside the strip stays short.
    m_undoAction = new QAction(QIcon::fromTheme(QStringLiteral("edit-undo")), i18n("&Undo"), this);
    m_undoAction->setShortcut(QKeySequence::Undo);
    connect(m_undoAction, &QAction::triggered, &m_undo, &QUndoStack::undo);
    m_redoAction = new QAction(QIcon::fromTheme(QStringLiteral("edit-redo")), i18n("&Redo"), this);
    m_redoAction->setShortcut(QKeySequence::Redo);
    connect(m_redoAction, &QAction::triggered, &m_undo, &QUndoStack::redo);
    // The stack sends this whenever another command comes up to be undone. Setting the text alone
    // would not do: the short button text and the tip have to be set with it.
    connect(&m_undo, &QUndoStack::undoTextChanged, this, [this](const QString& text) {
        m_undoAction->setText(
            text.isEmpty() ? i18n("&Undo") : i18nc("undo a change of the pages", "&Undo %1", text));
        m_undoAction->setIconText(i18n("Undo"));
        m_undoAction->setToolTip(text.isEmpty() ? i18n("Undo (Ctrl+Z)") : i18n("Undo: %1 (Ctrl+Z)", text));
    });
    connect(&m_undo, &QUndoStack::redoTextChanged, this, [this](const QString& text) {
        m_redoAction->setText(
            text.isEmpty() ? i18n("&Redo") : i18nc("redo a change of the pages", "&Redo %1", text));
    });
    pageMenu->addAction(m_undoAction);
    pageMenu->addAction(m_redoAction);
    // An empty stack has sent no signal yet, so the short text and the tip are set once by hand
    // for the start.
    m_undoAction->setIconText(i18n("Undo"));
    m_undoAction->setToolTip(i18n("Undo (Ctrl+Z)"));
}

// Turning pages and reversing their order.
void MainWindow::buildTurnActions(QMenu* pageMenu)
{
    // The command gets a function instead of the document, because rotatePage turns the page on a
    // worker thread. The last number is in quarter turns: -1 is left, 1 is right and 2 is upside
    // down.
    m_rotateLeftAction = pageMenu->addAction(
        QIcon::fromTheme(QStringLiteral("object-rotate-left")), i18n("Rotate &Left"), this, [this] {
            if (m_strip->currentPage() >= 0)
                m_undo.push(new RotatePageCommand(
                    [this](int i, int q) { rotatePage(i, q); }, m_strip->currentPage(), -1));
        });
    m_rotateLeftAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    m_rotateRightAction = pageMenu->addAction(
        QIcon::fromTheme(QStringLiteral("object-rotate-right")), i18n("Rotate &Right"), this, [this] {
            if (m_strip->currentPage() >= 0)
                m_undo.push(new RotatePageCommand(
                    [this](int i, int q) { rotatePage(i, q); }, m_strip->currentPage(), 1));
        });
    m_rotateRightAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // A half turn is one command with two quarter turns, so a single undo takes it back.
    m_rotateHalfAction = pageMenu->addAction(i18n("Turn &Upside Down"), this, [this] {
        if (m_strip->currentPage() >= 0)
            m_undo.push(
                new RotatePageCommand([this](int i, int q) { rotatePage(i, q); }, m_strip->currentPage(), 2));
    });
    m_rotateHalfAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    m_rotateBacksAction = pageMenu->addAction(i18n("Turn E&very Second Page Upside Down"), this, [this] {
        QVector<int> backs;
        // Indexes count from 0, so every second page starts at 1: five pages give the indexes 1
        // and 3, which are pages 2 and 4.
        for (int i = 1; i < m_document.pageCount(); i += 2)
            backs.append(i);
        if (!backs.isEmpty()) {
            // All the backs go into one command, so one undo turns them all back. With fewer than
            // two pages the list is empty and nothing is pushed.
            m_undo.push(new RotatePageCommand([this](int i, int q) { rotatePage(i, q); }, backs, 2,
                i18n("Turn every second page upside down")));
        }
    });
    m_rotateBacksAction->setToolTip(
        i18n("The backs of sheets a feeder turned over their short edge: pages 2, 4, 6, … upside down"));
    m_reverseAction = pageMenu->addAction(i18n("Re&verse Order"), this, [this] {
        // The run of pages selected with Shift, or all of them.
        QPair<int, int> range = m_strip->selectedRange();
        // The range is a first page and a count. Fewer than two selected pages have no order to
        // reverse, so the whole document is taken instead.
        if (range.second < 2)
            range = { 0, m_document.pageCount() };
        // A document of one page, or of none, still has a count below 2 here, and no command is
        // pushed.
        if (range.second >= 2)
            m_undo.push(new ReversePagesCommand(&m_document, range.first, range.second));
    });
    m_reverseAction->setToolTip(i18n("Reverse the order of the pages selected with Shift, or of all pages: a "
                                     "stack scanned last page first"));
    // The buttons beside the strip show this text when the icon theme has no picture for the
    // action.
    m_rotateLeftAction->setIconText(QStringLiteral("⟲"));
    m_rotateLeftAction->setToolTip(i18n("Rotate the page left (Ctrl+L)"));
    m_rotateRightAction->setIconText(QStringLiteral("⟳"));
    m_rotateRightAction->setToolTip(i18n("Rotate the page right (Ctrl+R)"));
    m_reverseAction->setIconText(i18nc("reverse the order of the pages", "Reverse"));
}

// Moving and deleting the current page.
void MainWindow::buildMoveActions(QMenu* pageMenu)
{
    m_moveLeftAction = pageMenu->addAction(i18n("Move &Earlier"), this, [this] {
        // The first page has no earlier place, and without a current page the index is below 0;
        // one test covers both.
        if (m_strip->currentPage() > 0)
            m_undo.push(new MovePageCommand(&m_document, m_strip->currentPage(), m_strip->currentPage() - 1));
    });
    m_moveLeftAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    m_moveRightAction = pageMenu->addAction(i18n("Move &Later"), this, [this] {
        // The last page has no later place: of 4 pages, index 3 fails the test, as 3 + 1 is not
        // below 4.
        if (m_strip->currentPage() >= 0 && m_strip->currentPage() + 1 < m_document.pageCount())
            m_undo.push(new MovePageCommand(&m_document, m_strip->currentPage(), m_strip->currentPage() + 1));
    });
    m_moveRightAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    m_deleteAction
        = pageMenu->addAction(QIcon::fromTheme(QStringLiteral("edit-delete")), i18n("&Delete"), this, [this] {
              if (m_strip->currentPage() >= 0)
                  m_undo.push(new DeletePageCommand(&m_document, m_strip->currentPage()));
          });
    m_deleteAction->setShortcut(QKeySequence::Delete);
    m_moveLeftAction->setIconText(QStringLiteral("◀"));
    m_moveLeftAction->setToolTip(i18n("Move the page earlier (Alt+Left); or drag it"));
    m_moveRightAction->setIconText(QStringLiteral("▶"));
    m_moveRightAction->setToolTip(i18n("Move the page later (Alt+Right); or drag it"));
    m_deleteAction->setToolTip(i18n("Delete the page (Del)"));
}

// Keeping or dropping a page that looks blank.
void MainWindow::buildBlankReviewActions(QMenu* pageMenu)
{
    // The mark is tested again here although updateActions disables the action for other pages, so
    // the command is never pushed for a page without it.
    m_keepAction = pageMenu->addAction(i18n("&Keep Blank Page"), this, [this] {
        if (m_strip->currentPage() >= 0 && m_document.isSuspectedBlank(m_strip->currentPage()))
            m_undo.push(new KeepPageCommand(&m_document, m_strip->currentPage()));
    });
    m_keepAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    m_keepAction->setToolTip(i18n("The page only looks blank: keep it (Ctrl+K)"));
    // Dropping pushes the same command as Delete, so undo treats it in the same way.
    m_dropAction = pageMenu->addAction(i18n("D&rop Blank Page"), this, [this] {
        if (m_strip->currentPage() >= 0 && m_document.isSuspectedBlank(m_strip->currentPage()))
            m_undo.push(new DeletePageCommand(&m_document, m_strip->currentPage()));
    });
    m_dropAction->setToolTip(i18n("The page is blank: drop it"));
    m_keepAction->setIconText(i18nc("a page that looks blank", "Keep"));
    m_dropAction->setIconText(i18nc("a page that looks blank", "Drop"));
}

// The option view already exists at this point and is only given its place here. The constructor
// has to create it first.
QWidget* MainWindow::buildLeftPanel()
{
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(buildDeviceBox(panel));

    auto* settingsBox = new QGroupBox(i18n("Settings"), panel);
    auto* settingsLayout = new QVBoxLayout(settingsBox);
    // The panel works on the window's own m_settings. What is changed in the panel, on the glass
    // or by a preview is therefore one and the same setting.
    m_settingsPanel = new SettingsPanel(&m_settings, settingsBox);
    connect(m_settingsPanel, &SettingsPanel::writeFailed, this, &MainWindow::reportError);
    settingsLayout->addWidget(m_settingsPanel);

    settingsLayout->addLayout(buildStackForm(settingsBox));
    addPageSwitches(settingsBox, settingsLayout);
    layout->addWidget(settingsBox);

    m_advanced = new QCheckBox(i18n("&Advanced: all options of the scanner"), panel);
    connect(m_advanced, &QCheckBox::toggled, this, &MainWindow::setAdvancedShown);
    layout->addWidget(m_advanced);
    layout->addWidget(m_optionView, 1);
    layout->addStretch();
    panel->setMinimumWidth(300);
    return panel;
}

// The scanner to open, and what is open.
QGroupBox* MainWindow::buildDeviceBox(QWidget* parent)
{
    auto* deviceBox = new QGroupBox(i18n("Scanner"), parent);
    auto* deviceLayout = new QVBoxLayout(deviceBox);
    m_chooser = new DeviceChooser(deviceBox);
    deviceLayout->addWidget(m_chooser);
    m_deviceInfo = new QLabel(i18n("No scanner open."), deviceBox);
    m_deviceInfo->setWordWrap(true);
    // The label shows device names and error texts that come from outside, so they are not to be
    // read as rich text.
    m_deviceInfo->setTextFormat(Qt::PlainText);
    deviceLayout->addWidget(m_deviceInfo);
    connect(m_chooser, &DeviceChooser::deviceChosen, this, &MainWindow::openDevice);
    // A name typed by hand is opened with Return. Only an editable combo box has a line edit, so
    // the chooser's box has to stay editable.
    connect(
        m_chooser->comboBox()->lineEdit(), &QLineEdit::returnPressed, this, &MainWindow::openChosenDevice);
    return deviceBox;
}

// How a stack is scanned: how many pages, which sides, where it splits into documents.
QFormLayout* MainWindow::buildStackForm(QWidget* settingsBox)
{
    auto* batchForm = new QFormLayout();
    m_pageCount = new QSpinBox(settingsBox);
    m_pageCount->setRange(0, 999);
    m_pageCount->setValue(1);
    // A spin box shows its special text at its minimum, so 0 must remain the lower end of the
    // range.
    m_pageCount->setSpecialValueText(i18n("All in the feeder"));
    m_pageCount->setToolTip(i18n("How many pages to scan; 0 scans until the feeder is empty"));
    batchForm->addRow(i18n("Pages to sca&n:"), m_pageCount);
    m_sides = new QComboBox(settingsBox);
    // The entries stand in the order of the Sides enumeration: the index is compared with its
    // values and set from them. A new entry needs the same place in both.
    m_sides->addItem(i18n("One-sided"));
    m_sides->addItem(i18n("Two-sided: turn the stack over"));
    m_sides->addItem(i18n("Two-sided: the scanner's duplex"));
    m_sides->setItemData(0, i18n("The fronts of the sheets only"), Qt::ToolTipRole);
    m_sides->setItemData(1,
        i18n("A one-sided feeder: the fronts, then the stack turned over for the backs; the pages are put in "
             "reading order"),
        Qt::ToolTipRole);
    m_sides->setItemData(2, i18n("The scanner reads both sides of each sheet"), Qt::ToolTipRole);
    m_sides->setToolTip(i18n("Which sides of the sheets to scan"));
    batchForm->addRow(i18n("Si&des:"), m_sides);
    m_rotateBacks = new QCheckBox(i18n("Turn the &backs upside down"), settingsBox);
    m_rotateBacks->setToolTip(i18n("For sheets turned over their short edge: every back is turned by 180°"));
    batchForm->addRow(QString(), m_rotateBacks);
    m_split = new QComboBox(settingsBox);
    // splitKind, setSplit and updateStackSwitches know these entries by their index, so they have
    // to change together with the order here.
    m_split->addItem(i18n("No: one document"));
    m_split->addItem(i18n("At blank sheets"));
    m_split->addItem(i18n("At barcode sheets"));
    m_split->setToolTip(i18n("Separator sheets between letters end one document and begin the next; they are "
                             "not saved, and each document is saved in a file of its own"));
    m_splitPattern = new QLineEdit(settingsBox);
    // The placeholder is the pattern of a fresh SeparatorData, which is also the one used when the
    // field stays empty; see postProcessData.
    m_splitPattern->setPlaceholderText(SeparatorData().pattern);
    m_splitPattern->setToolTip(
        i18n("A barcode whose text matches this regular expression separates documents"));
    auto* splitRow = new QHBoxLayout();
    splitRow->addWidget(m_split, 1);
    splitRow->addWidget(m_splitPattern, 1);
    batchForm->addRow(i18n("S&plit:"), splitRow);
    // Connected only after all the controls exist. Adding the first entry to a combo box changes
    // its index, and updateStackSwitches would then reach for m_split and m_splitPattern before
    // they are made.
    connect(
        m_sides, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::updateStackSwitches);
    connect(
        m_split, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::updateStackSwitches);
    return batchForm;
}

// What is done with each page: confirmed, tested for blank, cut out, inverted, turned, read.
void MainWindow::addPageSwitches(QWidget* settingsBox, QVBoxLayout* settingsLayout)
{
    m_confirmPages = new QCheckBox(i18n("C&onfirm each page"), settingsBox);
    settingsLayout->addWidget(m_confirmPages);
    m_confirmLabel = new QLabel(i18n("Place the next page, then press Continue (Ctrl+N)."), settingsBox);
    m_confirmLabel->setWordWrap(true);
    // Hidden until a page waits to be confirmed; updateActions shows it and hides it again.
    m_confirmLabel->hide();
    settingsLayout->addWidget(m_confirmLabel);
    m_skipBlank = new QCheckBox(i18n("S&kip blank pages"), settingsBox);
    m_detectSheet = new QCheckBox(i18n("Cut out and desk&ew the sheet"), settingsBox);
    m_detectSheet->setToolTip(
        i18n("Along the corners marked on the preview, or as the sheet is found on each page"));
    m_invert = new QCheckBox(i18n("&Invert colours"), settingsBox);
    m_upright = new QCheckBox(i18n("Turn pages &upright"), settingsBox);
    m_upright->setToolTip(i18n("Turn a page whose text lies sideways or upside down"));
    m_recognize = new QCheckBox(i18n("Recognise te&xt in:"), settingsBox);
    m_recognize->setToolTip(i18n("Read the text of each page, so that a saved PDF can be searched"));
    m_languages = new QComboBox(settingsBox);
    // Editable, because several languages are joined by hand, and the list holds only the single
    // ones.
    m_languages->setEditable(true);
    m_languages->setToolTip(i18n("The languages of the text, joined by + (deu+eng)"));
    const QStringList languages = TextRecognizer::installedLanguages();
    m_languages->addItems(languages);
    // English when it is installed, else the first language found. value(0) of an empty list is an
    // empty string, so no installed language leaves the box empty.
    m_languages->setCurrentText(
        languages.contains(QStringLiteral("eng")) ? QStringLiteral("eng") : languages.value(0));
    m_reviewBlank = new QCheckBox(i18n("Mark blank pages for re&view"), settingsBox);
    m_reviewBlank->setToolTip(
        i18n("Pages that look blank stay, shown faded with their share of dark pixels, to keep or drop"));
    for (QCheckBox* box : { m_skipBlank, m_reviewBlank, m_detectSheet, m_invert, m_upright })
        settingsLayout->addWidget(box);
    auto* textRow = new QHBoxLayout();
    textRow->addWidget(m_recognize);
    textRow->addWidget(m_languages, 1);
    settingsLayout->addLayout(textRow);
}

// Stacks the banner, the two tabs and the page strip. The glass is tab 0 and the page is tab 1,
// and other methods switch between them by these numbers. The undo and page actions must exist by
// now, since the strip's buttons are made from them.
QWidget* MainWindow::buildPagesArea()
{
    auto* area = new QWidget(this);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);

    m_banner = new QFrame(area);
    m_banner->setFrameShape(QFrame::StyledPanel);
    m_banner->setAutoFillBackground(true);
    QPalette bannerPalette = m_banner->palette();
    // The banner takes the colours of tool tips, so it stands out and still follows the user's
    // colour scheme.
    bannerPalette.setColor(QPalette::Window, bannerPalette.color(QPalette::ToolTipBase));
    bannerPalette.setColor(QPalette::WindowText, bannerPalette.color(QPalette::ToolTipText));
    m_banner->setPalette(bannerPalette);
    auto* bannerLayout = new QHBoxLayout(m_banner);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setWordWrap(true);
    m_bannerText->setTextFormat(Qt::PlainText);
    bannerLayout->addWidget(m_bannerText, 1);
    m_bannerContinue = new QPushButton(i18n("&Continue"), m_banner);
    m_bannerContinue->setToolTip(i18n("The stack is turned over and in the feeder: scan the backs (Ctrl+N)"));
    m_bannerFinish = new QPushButton(i18n("&Finish Without Backs"), m_banner);
    m_bannerFinish->setToolTip(i18n("Keep the fronts as the document"));
    m_bannerClose = new QPushButton(i18n("C&lose"), m_banner);
    for (QPushButton* button : { m_bannerContinue, m_bannerFinish, m_bannerClose })
        bannerLayout->addWidget(button);
    // Continue and Finish answer the same question, so both go through answerTurn, as the Continue
    // action does. Close only hides a notice that needs no answer.
    connect(m_bannerContinue, &QPushButton::clicked, this, [this] { answerTurn(true); });
    connect(m_bannerFinish, &QPushButton::clicked, this, [this] { answerTurn(false); });
    connect(m_bannerClose, &QPushButton::clicked, this, &MainWindow::hideBanner);
    m_banner->hide();
    layout->addWidget(m_banner);

    m_views = new QTabWidget(area);
    m_glass = new GlassView(m_views);
    m_glass->setMessage(i18n("Open a scanner, then press Preview to see the glass."));
    m_pageView = new PageView(m_views);
    m_pageView->setMessage(i18n("Scanned pages appear here."));
    auto* pageTab = new QWidget(m_views);
    auto* pageLayout = new QVBoxLayout(pageTab);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* zoomBar = new QHBoxLayout();
    // Makes one zoom button. The shortcut belongs to the button, so it works only while the page
    // tab is shown; an empty key sequence gives none.
    const auto addButton = [pageTab, zoomBar](const QString& text, const QString& tip,
                               const QKeySequence& key, const std::function<void()>& slot) {
        auto* button = new QToolButton(pageTab);
        button->setText(text);
        button->setToolTip(tip);
        button->setShortcut(key);
        QObject::connect(button, &QToolButton::clicked, pageTab, slot);
        zoomBar->addWidget(button);
    };
    addButton(
        i18n("Zoom In"), i18n("Zoom in (Ctrl++)"), QKeySequence::ZoomIn, [this] { m_pageView->zoomIn(); });
    addButton(i18n("Zoom Out"), i18n("Zoom out (Ctrl+-)"), QKeySequence::ZoomOut,
        [this] { m_pageView->zoomOut(); });
    addButton(i18n("Fit"), i18n("Fit the page to the view (Ctrl+0)"), QKeySequence(Qt::CTRL | Qt::Key_0),
        [this] { m_pageView->fit(); });
    addButton(i18n("100%"), i18n("One pixel of the page on one pixel of the screen"), QKeySequence(),
        [this] { m_pageView->actualSize(); });
    zoomBar->addStretch();
    pageLayout->addLayout(zoomBar);
    pageLayout->addWidget(m_pageView, 1);
    // The order fixes the tab numbers: showPage and the tab switches elsewhere take 1 for the
    // page.
    m_views->addTab(m_glass, i18n("Pre&view"));
    m_views->addTab(pageTab, i18n("Pa&ge"));
    layout->addWidget(m_views, 1);

    m_strip = new PageStrip(&m_document, m_scaler, area);
    auto* stripBar = new QHBoxLayout();
    auto* pagesLabel = new QLabel(i18n("Pages:"), area);
    pagesLabel->setBuddy(m_strip);
    stripBar->addWidget(pagesLabel);
    // Each button shows an action instead of copying it, so enabling or renaming the action in one
    // place changes the button too.
    for (QAction* action : { m_undoAction, m_rotateLeftAction, m_rotateRightAction, m_moveLeftAction,
             m_moveRightAction, m_reverseAction, m_deleteAction, m_keepAction, m_dropAction }) {
        auto* button = new QToolButton(area);
        button->setDefaultAction(action);
        // An action without an icon shows its text, which is the short icon text set where the
        // action was built.
        button->setToolButtonStyle(action->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
        stripBar->addWidget(button);
    }
    stripBar->addStretch();
    layout->addLayout(stripBar);
    layout->addWidget(m_strip);
    return area;
}

// ---- the scanner ----

bool MainWindow::openDevice(const QString& name)
{
    // A run and an opening in progress both depend on the device as it is, so the change is
    // refused rather than queued.
    if (isScanning() || m_opener.isOpening()) {
        reportError(i18n("The scanner cannot change while it opens or scans."));
        return false;
    }
    // The device asked for is already open. The answer is true at once, and no deviceOpened signal
    // follows.
    if (m_device && m_device->isOpen() && m_device->name() == name)
        return true;
    // The name may come from elsewhere than the chooser, which then has to show it, since
    // deviceLabel reads the label from there.
    if (m_chooser->currentName() != name)
        m_chooser->setCurrentName(name);
    // The old device goes before the new one is tried, so a failed opening leaves no scanner open.
    closeDevice();
    // The opener finishes later, in deviceOpenFinished. A return value of true therefore means
    // that opening has begun, and the outcome comes with deviceOpened.
    if (!m_opener.open(name))
        return false;
    m_deviceInfo->setText(i18n("Opening %1…", name));
    tell(i18n("Opening %1…", name));
    m_glass->setMessage(i18n("Opening the scanner…"));
    updateActions();
    return true;
}

// Lets go of the device and of everything drawn from it. Without a device it does nothing, so
// openDevice and the destructor can call it in any state.
void MainWindow::closeDevice()
{
    if (!m_device)
        return;
    // The option model and the settings work on the bare device pointer, so both are detached
    // before the device is closed and freed.
    m_optionModel.clear();
    m_settings.setDevice(nullptr);
    m_device->close();
    m_device.reset();
    // The preview and the marked sheet showed that scanner's glass and mean nothing on another
    // one.
    m_previewImage = QImage();
    m_glass->setPreview(QImage());
    m_glass->setSheet({});
    m_glass->setGlass(QRectF());
}

// Ends what openDevice began. Both outcomes bring the actions up to date before deviceOpened is
// sent, so whoever listens finds the window in its new state.
void MainWindow::deviceOpenFinished(OpenStatus status)
{
    const QString name = m_opener.name();
    if (status != OpenStatus::Ok) {
        m_deviceInfo->setText(i18n("%1 could not be opened: %2", name, m_opener.errorString()));
        m_glass->setMessage(i18n("No scanner open."));
        reportError(m_deviceInfo->text());
        updateActions();
        Q_EMIT deviceOpened(false);
        return;
    }
    // From here on the window holds the device, and closeDevice frees it.
    m_device = m_opener.takeDevice();
    showDeviceSettings();
    const QString label = deviceLabel();
    // Option 0 is the option count itself and is not counted: an optionCount of 31 is shown as 30
    // options.
    m_deviceInfo->setText(i18np("%2 is open: one option.", "%2 is open: %1 options.",
        m_device->optionCount() - 1, label.isEmpty() ? name : label));
    m_deviceInfo->setToolTip(name);
    m_glass->setMessage(i18n("Press Preview to see the glass; drag on it to choose the area."));
    tell(i18n("Opened %1", label.isEmpty() ? name : label));
    updateActions();
    Q_EMIT deviceOpened(true);
}

// Hands the open device to the settings and to the option model, then draws its glass. The reverse
// is done in closeDevice. A scanner without a scan area gets an empty rectangle.
void MainWindow::showDeviceSettings()
{
    m_settings.setDevice(m_device.get());
    m_optionModel.setDevice(m_device.get());
    const ScanSettings::ScanAreaSetting area = m_settings.scanArea();
    m_glass->setGlass(area.available ? area.entireScanArea() : QRectF());
    m_glass->setArea(area.available ? area.scanArea() : QRectF());
}

// Opens what the chooser holds, be it picked or typed. An empty name is ignored, and the result of
// openDevice can be dropped because it reports its own errors.
void MainWindow::openChosenDevice()
{
    const QString name = m_chooser->currentName();
    if (!name.isEmpty())
        openDevice(name);
}

// ---- scanning ----

// The run's pages come by pageReady (as scanned) and pageProcessed (as they are to be saved);
// the run ends with processingFinished, once every page it took is in the document.
void MainWindow::connectProcess()
{
    connectSide(m_process);
    connect(m_process, &ScanProcess::pageReady, this, &MainWindow::pageReady);
    connect(m_process, &ScanProcess::pageProcessed, this, &MainWindow::pageProcessed);
    // This comes when the scanner is done, while pages may still be in post-processing. It reports
    // the result, and the clearing up waits for processingFinished.
    connect(m_process, &ScanProcess::finished, this, [this](ScanStatus status) {
        if (m_run == Run::Preview)
            previewFinished(status);
        else
            scanFinished(status);
    });
    connect(m_process, &ScanProcess::processingFinished, this, &MainWindow::endRun);
    // Cleared for each new run, so that a cancel of the run before does not excuse a cancelled
    // status in this one.
    m_cancelRequested = false;
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFormat(i18n("Starting…"));
}

// The progress of a run: of the preview, the scan, or one side of a two-sided scan.
void MainWindow::connectSide(ScanProcess* process)
{
    // A page is shown once it really starts: the try that finds the feeder empty is not one.
    // A page waiting to be confirmed is shown while it waits.
    connect(process, &ScanProcess::newPage, this, [this, process] {
        if (process->isConfirmRequired())
            newPage();
    });
    connect(process, &ScanProcess::scanningStarted, this, [this, process](ScanStatus status) {
        if (status == ScanStatus::Ok && !process->isConfirmRequired())
            newPage();
    });
    connect(process, &ScanProcess::pageProgress, this, &MainWindow::progress);
}

// Borrows the user's settings for one quick scan: they are kept in m_restore, and previewFinished
// puts them back. A return value of true means that the scan has begun; the outcome comes with
// previewDone.
bool MainWindow::startPreview()
{
    if (isScanning() || !m_device || !m_device->isOpen() || m_opener.isOpening())
        return false;
    // The whole glass, quickly; the user's settings come back when the preview is done.
    m_restore = { m_settings.scanResolution().value(), m_settings.scanArea().scanArea(),
        m_settings.previewMode().isEnabled() };
    const ScanSettings::ScanAreaSetting area = m_settings.scanArea();
    // A setting is changed only where the device has it and lets it be changed; otherwise the
    // preview runs with what is there.
    if (area.available && area.editable)
        m_settings.setScanArea(area.entireScanArea());
    const auto resolution = m_settings.scanResolution();
    if (resolution.available && resolution.editable)
        m_settings.setScanResolution(previewResolution(resolution.availableValues()));
    if (m_settings.previewMode().available && m_settings.previewMode().editable)
        m_settings.setPreviewMode(true);
    // Read back after the change instead of assumed, because the device may not take the area
    // exactly. This is the rectangle the preview's pixels stand for when detectSheetOnPreview
    // turns them into places on the glass.
    m_previewGlass = m_settings.scanArea().scanArea();
    // One page, without confirmation and without post-processing, so the image comes by pageReady
    // alone.
    m_process = ScanProcess::start(m_device.get(), 1, false, nullptr, this);
    if (!m_process) {
        reportError(i18n("The preview could not be started: the scanner is not open."));
        return false;
    }
    // The handlers branch on m_run, so it is set before connectProcess connects them.
    m_run = Run::Preview;
    m_runPlacesPages = false;
    connectProcess();
    tell(i18n("Scanning a preview of the glass…"));
    m_views->setCurrentWidget(m_glass);
    updateActions();
    return true;
}

// Turns the combo box index into the kind of separator; setSplit does the reverse. An index it
// does not know means no splitting.
SeparatorKind MainWindow::splitKind() const
{
    switch (m_split->currentIndex()) {
    case 1:
        return SeparatorKind::BlankSheet;
    case 2:
        return SeparatorKind::Barcode;
    default:
        return SeparatorKind::None;
    }
}

// Gathers the page switches for one run. m_cutCorners has to be set beforehand, because it decides
// whether each page is searched for a sheet.
PostProcessData MainWindow::postProcessData() const
{
    PostProcessData data;
    data.separatorData.kind = splitKind();
    // An empty field, or one with only spaces, leaves the default pattern in place, so it does not
    // become an expression that matches everything.
    if (!m_splitPattern->text().trimmed().isEmpty())
        data.separatorData.pattern = m_splitPattern->text().trimmed();
    // Three switches need the blank test: skipping blank pages, marking them, and splitting at
    // blank sheets. Any one of them turns it on.
    data.checkEmptyPage = m_skipBlank->isChecked() || m_reviewBlank->isChecked()
        || data.separatorData.kind == SeparatorKind::BlankSheet;
    // Asked for both skipping and marking, the run keeps the pages, and pageProcessed marks them
    // in the strip.
    data.keepBlankPages = m_reviewBlank->isChecked();
    // Corners marked on the preview take the place of the search: pageIsFinal cuts along them
    // later, and doing both would cut the page twice.
    data.detectDocument = m_detectSheet->isChecked() && m_cutCorners.isEmpty();
    data.docDetectorData.rotate = true;
    data.invertColors = m_invert->isChecked();
    data.recognizeText = m_recognize->isChecked();
    data.textLanguages = m_languages->currentText().trimmed();
    data.correctOrientation = m_upright->isChecked();
    return data;
}

// Starts a run with the settings as they are now. The corners are fixed first, since
// postProcessData looks at them, and the counters are cleared before any page can come in. Returns
// true when the run has begun; the outcome comes with scanDone.
bool MainWindow::startScan()
{
    if (isScanning() || !m_device || !m_device->isOpen() || m_opener.isOpening())
        return false;
    // A sheet marked on the preview is cut out along its corners; otherwise each page is
    // searched for one. A feeder's pages do not lie where the preview saw the glass.
    m_cutCorners = m_detectSheet->isChecked() && m_sides->currentIndex() == int(Sides::One)
        ? m_glass->sheet()
        : QVector<QPointF>();
    // The marked corners are places on the glass, while a page shows only the scanned area. Both
    // are kept from the start of the run, so that pageIsFinal can convert between them.
    m_cutArea = m_settings.scanArea().scanArea();
    const PostProcessData data = postProcessData();
    m_rotations.clear();
    m_scannedPages = 0;
    m_blankPages = 0;
    m_separators = 0;
    m_progressSeen.clear();
    // The run's pages are added behind those already there. This index turns a place within the
    // run into a place in the document, for the separators and for the pages of a two-sided scan.
    m_runFirst = m_document.pageCount();
    m_runUids.clear();
    hideBanner();
    if (m_sides->currentIndex() != int(Sides::One))
        return startDuplexScan(data);
    // Tells pageReady whether a processed version of each page will follow. It has to name every
    // switch that needs post-processing, or a switch set alone would have no effect.
    m_postProcessing = data.checkEmptyPage || data.detectDocument || data.invertColors || data.recognizeText
        || data.correctOrientation || data.separatorData.kind != SeparatorKind::None;
    m_process = ScanProcess::start(m_device.get(), m_pageCount->value(), m_confirmPages->isChecked(),
        m_postProcessing ? &data : nullptr, this);
    if (!m_process) {
        reportError(i18n("The scan could not be started: the scanner is not open."));
        return false;
    }
    m_run = Run::Scan;
    // Splitting finds a place by counting the run's pages from m_runFirst, which is wrong once the
    // user moves or deletes pages. This flag makes updateActions lock the page changes until the
    // run ends.
    m_runPlacesPages = data.separatorData.kind != SeparatorKind::None;
    connectProcess();
    tell(i18n("Scanning…"));
    updateActions();
    return true;
}

// Both sides of a stack: the scan keeps the pages in a document of its own, in the order
// they belong, and the window's document follows it, the run's pages after those already
// there.
bool MainWindow::startDuplexScan(const PostProcessData& data)
{
    DuplexScanData duplex;
    // Any choice other than the scanner's duplex means turning the stack by hand; startScan has
    // already dealt with the one-sided case.
    duplex.mode = m_sides->currentIndex() == int(Sides::DuplexSource) ? DuplexScanData::Mode::Device
                                                                      : DuplexScanData::Mode::Manual;
    duplex.backRotation = m_rotateBacks->isChecked() ? 180 : 0;
    duplex.confirmEachPage = m_confirmPages->isChecked();
    duplex.postProcessData = data;
    m_duplex = DuplexScan::start(m_device.get(), duplex, this);
    if (!m_duplex) {
        reportError(i18n("The scan could not be started: the scanner is not open."));
        return false;
    }
    m_run = Run::Scan;
    // Every page of this run is placed by its index, so page changes stay locked to the end, with
    // or without splitting.
    m_runPlacesPages = true;
    m_postProcessing = true;
    m_cancelRequested = false;
    mirrorDuplexPages(m_duplex->document());
    connect(m_duplex, &DuplexScan::sideStarted, this, &MainWindow::sideStarted);
    // The fronts are in and the run stands still until answerTurn is called, from the banner or
    // from the Continue action.
    connect(m_duplex, &DuplexScan::turnRequired, this, [this] {
        idleProgress();
        const int fronts = m_duplex->frontCount();
        showBanner(i18np("Turn the stack over: one front is in. Put the stack back into the feeder, its last "
                         "sheet first, and press Continue to scan the backs.",
                       "Turn the stack over: %1 fronts are in. Put the stack back into the feeder, its last "
                       "sheet first, and press Continue to scan the backs.",
                       fronts),
            true);
        tell(i18n("Waiting for the stack to be turned over."));
        // The fronts, large, while the stack is turned.
        m_views->setCurrentIndex(1);
        updateActions();
    });
    // Only a notice: the run goes on by itself, so the banner gets a Close button and no question.
    connect(m_duplex, &DuplexScan::countMismatch, this, [this](int fronts, int backs) {
        showBanner(i18nc("counts of the fronts and the backs scanned",
                       "%1 fronts but %2 backs: the sides were paired as far as they go and the pages left "
                       "over follow at the end. Nothing was dropped; check the last pages.",
                       fronts, backs),
            false);
    });
    connect(m_duplex, &DuplexScan::finished, this, &MainWindow::duplexFinished);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFormat(i18n("Starting…"));
    tell(i18n("Scanning…"));
    updateActions();
    return true;
}

// Repeats each change of the run's document in the window's own. An index there plus m_runFirst is
// the index here: with 3 pages already present, the run's index 2 is index 5. That holds only
// while nobody moves the pages, which m_runPlacesPages sees to.
void MainWindow::mirrorDuplexPages(Document* pages)
{
    const auto copyMarks = [this, pages](int index) {
        const int at = m_runFirst + index;
        m_document.setPageText(at, pages->pageText(index));
        if (pages->isSuspectedBlank(index))
            m_document.markSuspectedBlank(at, pages->darkRatio(index));
        else
            m_document.clearSuspectedBlank(at);
        // A separator shows as one from the moment it is scanned; the run removes it at its end,
        // when its sheet is judged.
        if (pages->isSeparator(index))
            m_document.markSeparator(at, pages->separatorCode(index));
        else
            m_document.clearSeparator(at);
    };
    connect(pages, &Document::pageInserted, this, [this, pages, copyMarks](int index) {
        // The page goes in before its marks, because copyMarks addresses it by its index in the
        // window's document.
        m_document.insertPage(m_runFirst + index, pages->page(index));
        copyMarks(index);
    });
    connect(pages, &Document::pageChanged, this, [this, pages, copyMarks](int index) {
        m_document.changePage(m_runFirst + index, pages->page(index));
        copyMarks(index);
    });
    connect(pages, &Document::pageRemoved, this,
        [this](int index) { m_document.removePage(m_runFirst + index); });
}

// Points m_process at the side now being scanned, so that progress and labels follow it. The
// process belongs to the two-sided run; the window drops the pointer at the end and does not
// delete it.
void MainWindow::sideStarted(DuplexScan::Side side)
{
    m_process = m_duplex->scanProcess();
    connectSide(m_process);
    // Every page of a side comes through post-processing.
    connect(m_process, &ScanProcess::pageProcessed, this, [this] { ++m_scannedPages; });
    // Takes the prompt to turn the stack away once the backs really start.
    hideBanner();
    tell(side == DuplexScan::Side::Backs       ? i18n("Scanning the backs…")
            : side == DuplexScan::Side::Fronts ? i18n("Scanning the fronts…")
                                               : i18n("Scanning both sides…"));
    updateActions();
}

bool MainWindow::isAwaitingTurn() const { return m_duplex && m_duplex->isConfirmRequired(); }

// Does nothing when no turn is awaited, so a late click has no effect. Finishing without the backs
// cancels the run but does not set m_cancelRequested, so duplexFinished counts it as a success
// only if the run ends with Ok.
void MainWindow::answerTurn(bool scanBacks)
{
    if (!isAwaitingTurn())
        return;
    hideBanner();
    if (scanBacks)
        m_duplex->confirm();
    else
        m_duplex->cancel();
    updateActions();
}

// Closes a two-sided run: counts what became of the sheets, reports, splits the document and lets
// the run go. The counts are read first, because they come from the run's own document.
void MainWindow::duplexFinished(ScanStatus status)
{
    const bool ok = status == ScanStatus::Ok;
    const int fronts = m_duplex->frontCount();
    const int backs = m_duplex->backCount();
    const Document& pages = *m_duplex->document();
    // Sheets are judged once the run ends: the only pages it dropped are the blank ones, and the
    // sides of the separator sheets are still there, marked. The sides are paired when the
    // backs came in order: by the duplex source, or all of them after the fronts.
    m_blankPages = fronts + backs - pages.pageCount();
    m_separators = separatorSheets(
        pages, backs > 0 && (m_duplex->side() == DuplexScan::Side::Both || status == ScanStatus::Ok));
    QString summary
        = i18nc("counts of the fronts and the backs scanned", "fronts: %1, backs: %2", fronts, backs);
    if (m_blankPages > 0)
        summary = i18np("%2, one blank page skipped", "%2, %1 blank pages skipped", m_blankPages, summary);
    if (m_separators > 0)
        summary = i18np("%2, one separator sheet", "%2, %1 separator sheets", m_separators, summary);
    idleProgress();
    // Only the prompt to turn the stack goes. A notice of unequal counts has its Continue button
    // hidden, so it fails this test and stays to be read.
    if (m_banner->isVisible() && m_bannerContinue->isVisible())
        hideBanner();
    reportScanEnd(ok, status, m_duplex->errorString(), summary);
    // scanDone carries this. A run that ended because the user cancelled it did what was asked and
    // counts as good, while a cancel that came from the scanner does not.
    m_lastScanOk = ok || (status == ScanStatus::Cancelled && m_cancelRequested);
    // The pages stay in the window's document as they are now.
    m_duplex->document()->disconnect(this);
    // Comes after the disconnection above and before the run is given up: the separators are read
    // from the run's document, whose numbering stays as it is while pages leave the window's.
    splitAtSeparators(m_duplex->document());
    m_duplex->disconnect(this);
    // This method is called by a signal of the run itself, so the object may not be deleted on the
    // spot.
    m_duplex->deleteLater();
    m_duplex = nullptr;
    m_process = nullptr;
    // The window is idle before scanDone goes out, so whoever listens can start the next scan at
    // once.
    m_run = Run::None;
    updateActions();
    Q_EMIT scanDone(m_lastScanOk);
}

// The sheets marked as separators in the run's pages end one document and begin the next;
// neither of their sides is kept.
void MainWindow::splitAtSeparators(const Document* pages)
{
    const QVector<int> separators = pages->separatorPages();
    // From the last to the first: removing a page shifts only those behind it. With separators at
    // 2 and 3, removing 3 first leaves 2 where the list says it is; the other way round, the
    // second removal would hit the wrong page.
    for (auto it = separators.crbegin(); it != separators.crend(); ++it) {
        m_document.removePage(m_runFirst + *it);
        m_parts->addBreak(m_runFirst + *it);
    }
}

// The banner has two forms: a question with Continue and Finish, or a notice with Close.
// duplexFinished tells them apart by whether Continue is visible.
void MainWindow::showBanner(const QString& text, bool turnPrompt)
{
    m_bannerText->setText(text);
    m_bannerContinue->setVisible(turnPrompt);
    m_bannerFinish->setVisible(turnPrompt);
    m_bannerClose->setVisible(!turnPrompt);
    m_banner->show();
}

void MainWindow::hideBanner() { m_banner->hide(); }

// The banner's place in window coordinates, or a null rectangle while it is hidden.
QRect MainWindow::bannerOnWindow() const
{
    if (!m_banner->isVisible())
        return QRect();
    return QRect(m_banner->mapTo(this, QPoint(0, 0)), m_banner->size());
}

// Describes the stack controls as text, for instance "split=At blank sheets", with a note behind a
// control that cannot be used.
QStringList MainWindow::stackSwitches() const
{
    const auto shown = [this](const QWidget* control, const QString& name, const QString& value) {
        // isVisibleTo asks whether the control would show once the window does, so the answer does
        // not change when the window itself is hidden.
        const bool usable = control->isVisibleTo(this) && control->isEnabled();
        return QStringLiteral("%1=%2%3").arg(
            name, value, usable ? QString() : QStringLiteral(" (unavailable)"));
    };
    const auto checked = [](const QCheckBox* box) {
        return box->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    };
    return { shown(m_sides, QStringLiteral("sides"), m_sides->currentText()),
        shown(m_rotateBacks, QStringLiteral("backs turned"), checked(m_rotateBacks)),
        shown(m_split, QStringLiteral("split"), m_split->currentText()),
        shown(m_reviewBlank, QStringLiteral("review blank"), checked(m_reviewBlank)) };
}

QString MainWindow::bannerText() const { return m_banner->isVisible() ? m_bannerText->text() : QString(); }

// Turning the backs and splitting belong to some ways of scanning only.
void MainWindow::updateStackSwitches()
{
    // All the stack controls are locked during a run, whose settings were taken when it started.
    const bool idle = !isScanning();
    const bool twoSided = m_sides->currentIndex() != int(Sides::One);
    m_sides->setEnabled(idle);
    m_rotateBacks->setEnabled(idle && twoSided);
    m_split->setEnabled(idle);
    m_split->setToolTip(twoSided
            ? i18n("Separator sheets between letters end one document and begin the next; a sheet "
                   "separates when either side carries the barcode, or when both sides are blank")
            : i18n("Separator sheets between letters end one document and begin the next; "
                   "they are not saved, and each document is saved in a file of its own"));
    // Only the barcode choice, index 2, uses a pattern.
    m_splitPattern->setEnabled(idle && m_split->currentIndex() == 2);
}

// Sets the controls as the user would, so the same signals follow. Whole turns are ignored: 180
// and 540 tick the box, 0 and 90 clear it.
void MainWindow::setSides(Sides sides, int backRotation)
{
    m_sides->setCurrentIndex(int(sides));
    m_rotateBacks->setChecked(backRotation % 360 == 180);
}

// The reverse of splitKind. An empty pattern stands for the default one shown in the field.
void MainWindow::setSplit(SeparatorKind kind, const QString& pattern)
{
    m_split->setCurrentIndex(kind == SeparatorKind::BlankSheet ? 1 : kind == SeparatorKind::Barcode ? 2 : 0);
    m_splitPattern->setText(pattern);
}

// Each part is a pair of first page and page count; only the counts are listed.
QStringList MainWindow::partSizes() const
{
    QStringList sizes;
    for (const auto& part : m_parts->parts())
        sizes << QString::number(part.second);
    return sizes;
}

// 0 pages means until the feeder is empty, as in the spin box, which also limits the number to its
// range of 0 to 999.
void MainWindow::setScanOptions(int pages, bool skipBlank, bool detectSheet, bool invert)
{
    m_pageCount->setValue(pages);
    m_skipBlank->setChecked(skipBlank);
    m_detectSheet->setChecked(detectSheet);
    m_invert->setChecked(invert);
}

// Sets the scan area and draws what came of it. When it is refused or fails, the glass gets the
// device's area back, so a dragged rectangle that did not take effect does not stay on the screen.
bool MainWindow::setScanArea(const QRectF& area)
{
    if (isScanning() || !m_device) {
        m_glass->setArea(m_settings.scanArea().scanArea());
        return false;
    }
    if (!m_settings.setScanArea(area)) {
        reportError(i18n("The area could not be set: %1", m_settings.errorString()));
        m_glass->setArea(m_settings.scanArea().scanArea());
        return false;
    }
    // The device may round the area to what it can do, so the rectangle and the message show the
    // value read back and not the one asked for.
    const QRectF set = m_settings.scanArea().scanArea();
    m_glass->setArea(set);
    tell(i18n("Scan area: %1 × %2 mm at %3, %4 mm", qRound(set.width()), qRound(set.height()),
        qRound(set.left()), qRound(set.top())));
    return true;
}

// The same setting given as text, which m_settings interprets. It returns false without a message
// when a run is on or no scanner is open, and with one when the text is not accepted.
bool MainWindow::setScanAreaText(const QString& area)
{
    if (isScanning() || !m_device)
        return false;
    // The rectangle on the glass follows the setting by its signal.
    if (!m_settings.setScanArea(area)) {
        reportError(i18n("The area could not be set: %1", m_settings.errorString()));
        return false;
    }
    return true;
}

// Performs a drag on the glass by sending the mouse events a user would cause, so the glass view's
// own handling runs. from and to are places on the glass. True means that the events were sent,
// not that the area changed.
bool MainWindow::dragOnGlass(const QPointF& from, const QPointF& to)
{
    if (isScanning() || !m_device || m_glass->glassOnWidget().isEmpty())
        return false;
    // The glass is brought to the front before its places are converted to the screen.
    m_views->setCurrentWidget(m_glass);
    const QPointF start = m_glass->toScreen(from);
    const QPointF end = m_glass->toScreen(to);
    // sendEvent delivers at once, so an event on the stack is enough and the drag is complete when
    // this method returns.
    const auto send = [this](QEvent::Type type, const QPointF& at, Qt::MouseButtons buttons) {
        QMouseEvent event(
            type, at, m_glass->mapToGlobal(at.toPoint()), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(m_glass, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Moves in eight equal steps, since a view may follow a drag only when it sees movement. Step
    // 4 is halfway, and step 8 is exactly the end point.
    for (int step = 1; step <= 8; ++step)
        send(QEvent::MouseMove, start + (end - start) * step / 8.0, Qt::LeftButton);
    // After the release no button is held, so the state passed is empty although the left button
    // is the one that changed.
    send(QEvent::MouseButtonRelease, end, Qt::NoButton);
    return true;
}

// Needs exactly four corners and a preview to mark them on; anything else is refused and leaves
// the mark as it was.
bool MainWindow::setSheetCorners(const QVector<QPointF>& corners)
{
    if (corners.size() != 4 || m_glass->preview().isNull())
        return false;
    m_glass->setSheet(corners);
    // Sent on the view's behalf, so that the handler in connectParts ticks the sheet box as it
    // does for a user's edit.
    Q_EMIT m_glass->sheetEdited(corners);
    return true;
}

// Names the page being read for the progress bar. A two-sided run names the side and gives no
// total; a run of unknown length, with an expected count that is not positive, leaves the total
// out.
QString MainWindow::pageLabel() const
{
    if (m_run == Run::Preview)
        return i18n("Preview");
    const int page = m_process ? m_process->currentPage() : 0;
    if (m_duplex) {
        switch (m_duplex->side()) {
        case DuplexScan::Side::Fronts:
            return i18n("Front %1", page);
        case DuplexScan::Side::Backs:
            return i18n("Back %1", page);
        case DuplexScan::Side::Both:
            return i18n("Page %1", page);
        }
    }
    const int expected = m_process ? m_process->expectedPageCount() : 0;
    return expected > 0 ? i18n("Page %1 of %2", page, expected) : i18n("Page %1", page);
}

void MainWindow::newPage()
{
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFormat(pageLabel());
    // The labels of a scan are collected for a later report; those of a preview are not.
    if (m_run == Run::Scan)
        m_progressSeen.append(m_progress->format());
    updateActions();
}

void MainWindow::progress(int received, int expected)
{
    // Without a process there is no page to name.
    if (!m_process)
        return;
    // A scanner reports every few kilobytes; the bar is redrawn a few times a second and at
    // the end of each page, which is all an eye can follow.
    const bool pageDone = expected > 0 && received >= expected;
    if (!pageDone && m_progressClock.isValid() && m_progressClock.elapsed() < 60)
        return;
    // The time is counted from the last redraw, so reports that come too soon are dropped and do
    // not push the next redraw further back.
    m_progressClock.start();
    const QLocale locale;
    const QString pageText = pageLabel();
    // Sizes beyond an int come halved alike, so the ratio stays right.
    if (expected > 0) {
        // The bar counts in thousandths. The product is formed in 64 bits, since 3,000,000 bytes
        // times 1000 no longer fits in an int; out of 4,000,000 they give 750.
        m_progress->setRange(0, 1000);
        m_progress->setValue(int(qint64(received) * 1000 / expected));
        m_progress->setFormat(i18nc("page, bytes received of bytes expected", "%1: %2 of %3", pageText,
            locale.formattedDataSize(received), locale.formattedDataSize(expected)));
        // The end of each page is kept for the report: what the user saw last of it.
        if (m_run == Run::Scan && pageDone)
            m_progressSeen.append(m_progress->format());
    } else {
        // A range from 0 to 0 makes the bar show activity without a share, as the size of the page
        // is not known.
        m_progress->setRange(0, 0);
        m_progress->setFormat(
            i18nc("page, bytes received", "%1: %2", pageText, locale.formattedDataSize(received)));
    }
}

// Takes a page as the scanner delivered it. A preview goes to the glass and never into the
// document. A scanned page is appended at once, so the user sees it before post-processing is
// done.
void MainWindow::pageReady(const QImage& image, int uid)
{
    if (m_run == Run::Preview) {
        m_previewImage = image;
        m_glass->setPreview(image);
        return;
    }
    ++m_scannedPages;
    // Kept in the order of arrival, which separatorFound relies on for its binary search.
    m_runUids.append(uid);
    m_document.appendPage(image);
    // The key names the image itself and not its place. Later steps find the page by it even when
    // pages were moved or deleted in between.
    const qint64 key = m_document.page(m_document.pageCount() - 1).cacheKey();
    // The post-processed page replaces this one when it comes.
    if (m_postProcessing)
        m_awaitingProcessing.insert(uid, key);
    else
        pageIsFinal(key);
}

// Takes the processed version of a page and puts it in place of the scanned one. Separators and
// skipped blank pages are counted and leave early.
void MainWindow::pageProcessed(const ProcessedPage& page)
{
    if (page.separator) {
        separatorFound(page);
        return;
    }
    if (page.outcome == PageOutcome::Blank && !page.suspectedBlank) {
        // A blank page never reached the strip.
        ++m_scannedPages;
        ++m_blankPages;
        return;
    }
    // take gives 0 for a page that was never noted, and the loop then does not run. A page the
    // user deleted meanwhile has a key that matches nothing, so its result is dropped.
    const qint64 key = m_awaitingProcessing.take(page.uid);
    for (int i = 0; key && i < m_document.pageCount(); ++i) {
        if (m_document.page(i).cacheKey() == key) {
            m_document.changePage(i, page.image);
            m_document.setPageText(i, page.text);
            if (page.suspectedBlank)
                m_document.markSuspectedBlank(i, page.darkRatio);
            m_rotations.append(page.rotation);
            // The processed image has a key of its own, so it is read from the document again; the
            // old one would no longer find the page.
            pageIsFinal(m_document.page(i).cacheKey());
            break;
        }
    }
    if (page.outcome == PageOutcome::NoDocumentFound)
        tell(i18n("No sheet was found on a page; it is kept as scanned."));
}

// A separator sheet is not kept: the document ends before the first page scanned after it.
void MainWindow::separatorFound(const ProcessedPage& page)
{
    ++m_separators;
    if (page.outcome == PageOutcome::Blank)
        ++m_scannedPages; // it never reached the strip
    // A separator that did reach the strip is found by its key and removed; for one that did not,
    // the key is 0 and nothing is searched.
    const qint64 key = m_awaitingProcessing.take(page.uid);
    for (int i = 0; key && i < m_document.pageCount(); ++i) {
        if (m_document.page(i).cacheKey() == key) {
            m_document.removePage(i);
            break;
        }
    }
    // The sheet leaves the list, so that separators found after it do not count it as a page.
    m_runUids.removeOne(page.uid);
    // Counts the run's kept pages that were scanned before this sheet, even if later ones are
    // already in. With pages 1, 2 and 4 kept and the separator being 3, the count is 2; if the run
    // began at index 5, the break comes before index 7.
    const int before
        = int(std::lower_bound(m_runUids.cbegin(), m_runUids.cend(), page.uid) - m_runUids.cbegin());
    m_parts->addBreak(m_runFirst + before);
}

// A page in its final form from the scan: cut along the sheet marked on the preview.
void MainWindow::pageIsFinal(qint64 cacheKey)
{
    // Nothing to cut unless startScan took four corners. An empty area would also make mapBetween
    // divide by zero.
    if (m_cutCorners.size() != 4 || m_cutArea.isEmpty())
        return;
    // The job runs on another thread, so it gets copies; the next scan may change the members.
    const QVector<QPointF> corners = m_cutCorners;
    const QRectF area = m_cutArea;
    runPageJob(cacheKey, [corners, area](const QImage& page) {
        QVector<QPointF> onPage;
        // The corners are on the glass and the page shows only the scanned area. A corner in the
        // middle of the area lands in the middle of the page, whatever the resolution.
        for (const QPointF& mm : corners)
            onPage << mapBetween(mm, area, QRectF(0, 0, page.width(), page.height()));
        const QImage cut = cutOutSheet(page, onPage);
        // When the cut fails, the page stays as it is instead of being replaced by an empty image.
        return cut.isNull() ? page : cut;
    });
}

// Runs job on a worker thread and puts the result in place of the page on the window's thread. The
// page is known by its key, since its index may change meanwhile. done, if given, is called
// afterwards with the index found. It is not called when the page is gone.
void MainWindow::runPageJob(
    qint64 cacheKey, std::function<QImage(const QImage&)> job, std::function<void(int index)> done)
{
    QImage page;
    for (int i = 0; i < m_document.pageCount() && page.isNull(); ++i) {
        if (m_document.page(i).cacheKey() == cacheKey)
            page = m_document.page(i);
    }
    // The page is no longer in the document: no job is counted and none is started.
    if (page.isNull())
        return;
    // Counted up here and down in the posted call, both on the window's thread, so the number
    // needs no lock. While it is above 0, saving and page changes are locked.
    ++m_pageJobs;
    updateActions();
    // The worker gets its own QImage, which shares its pixels with the document until one side
    // changes them, so it never reads the document.
    m_pagePool.start([this, page, cacheKey, job, done] {
        const QImage result = job(page);
        QMetaObject::invokeMethod(
            this,
            [this, cacheKey, result, done] {
                --m_pageJobs;
                // The page may have gone meanwhile.
                for (int i = 0; i < m_document.pageCount(); ++i) {
                    // If the page was changed meanwhile it has a new key, and this result, made
                    // from the older image, is dropped.
                    if (m_document.page(i).cacheKey() == cacheKey) {
                        m_document.changePage(i, result);
                        if (done)
                            done(i);
                        break;
                    }
                }
                updateActions();
            },
            Qt::QueuedConnection);
    });
}

// The page is turned off this thread by a document of its own, which turns its text with it.
void MainWindow::rotatePage(int index, int quarterTurns)
{
    if (index < 0 || index >= m_document.pageCount())
        return;
    // The text is copied here because the worker may not read the window's document.
    const PageText text = m_document.pageText(index);
    // Carries the turned text from the worker to done. The worker writes it before the result is
    // posted and done reads it after, so the two never touch it at the same time.
    const auto turnedText = std::make_shared<PageText>();
    runPageJob(
        m_document.page(index).cacheKey(),
        [quarterTurns, text, turnedText](const QImage& page) {
            Document single;
            single.appendPage(page);
            single.setPageText(0, text);
            // Quarter turns become degrees: -1 is -90 and 2 is 180.
            single.rotatePage(0, 90 * quarterTurns);
            *turnedText = single.pageText(0);
            return single.page(0);
        },
        [this, turnedText](int i) { m_document.setPageText(i, *turnedText); });
    m_strip->selectPage(index);
}

// Reports a scan in one of three ways: done, cancelled or failed. The summary is part of each,
// since pages may have come in before a failure. Only a good scan switches to the page tab.
void MainWindow::reportScanEnd(bool ok, ScanStatus status, const QString& errorString, const QString& summary)
{
    m_scanSummary = summary;
    if (ok) {
        tell(i18nc("what the scan did", "Done: %1", summary));
        m_views->setCurrentIndex(1);
    } else if (status == ScanStatus::Cancelled) {
        tell(i18n("Scan cancelled; %1", summary));
    } else {
        reportError(i18n("The scan failed: %1 (%2)", failureReason(status, errorString), summary));
    }
}

void MainWindow::scanFinished(ScanStatus status)
{
    // A run over the whole feeder ends with the status of the page it could not get.
    const bool feederEmpty
        = status == ScanStatus::NoDocuments && m_process->expectedPageCount() < 0 && m_scannedPages > 0;
    // A feeder run that gave 12 pages and then found no paper went well. The same status with no
    // page at all, or with a fixed number of pages still owed, is a failure.
    const bool ok = status == ScanStatus::Ok || feederEmpty;
    // The number covers every page read, including the blank and separator pages named after it.
    QString summary = i18np("one page scanned", "%1 pages scanned", m_scannedPages);
    if (m_blankPages > 0)
        summary = i18np("%2, one blank page skipped", "%2, %1 blank pages skipped", m_blankPages, summary);
    if (m_separators > 0)
        summary = i18np("%2, one separator sheet", "%2, %1 separator sheets", m_separators, summary);
    idleProgress();
    reportScanEnd(ok, status, m_process->errorString(), summary);
    // A run the user cancelled ended as asked.
    m_lastScanOk = ok || (status == ScanStatus::Cancelled && m_cancelRequested);
    // A cancelled run keeps its pages as scanned: those still in post-processing are not
    // waited for. Otherwise the run ends with processingFinished, its last signal.
    if (m_cancelRequested)
        detachProcess();
    updateActions();
}

// Puts the user's settings back, whatever the outcome, and then reports. The process is still
// there; endRun removes it and sends previewDone with the result noted here.
void MainWindow::previewFinished(ScanStatus status)
{
    idleProgress();
    // A scanner without a scan area left an empty rectangle in m_restore, which is not written
    // back.
    if (m_restore.area.isValid() && !m_restore.area.isEmpty())
        m_settings.setScanArea(m_restore.area);
    if (!m_restore.resolution.isEmpty())
        m_settings.setScanResolution(m_restore.resolution);
    if (m_settings.previewMode().available && m_settings.previewMode().editable)
        m_settings.setPreviewMode(m_restore.previewMode);
    // An Ok status without an image is not a preview and is reported as a failure.
    const bool ok = status == ScanStatus::Ok && !m_previewImage.isNull();
    if (ok) {
        tell(i18n("Preview done: drag on the glass to choose the area."));
        m_glass->setMessage(QString());
        detectSheetOnPreview(m_previewImage);
    } else if (status == ScanStatus::Cancelled) {
        tell(i18n("Preview cancelled."));
    } else {
        reportError(i18n("The preview failed: %1", failureReason(status, m_process->errorString())));
    }
    m_lastScanOk = ok || (status == ScanStatus::Cancelled && m_cancelRequested);
    updateActions();
}

// The sheet lying on the glass, found on the preview, is marked with its corners.
void MainWindow::detectSheetOnPreview(const QImage& preview)
{
    m_detectingSheet = true;
    // Copied now, since another preview may change the member while the search is still running.
    const QRectF glass = m_previewGlass;
    m_pagePool.start([this, preview, glass] {
        DocDetector detector;
        QImage cut;
        QVector<QPointF> corners;
        if (detector.cutDocument(preview, cut)) {
            const QRectF pixels(0, 0, preview.width(), preview.height());
            // The corners are found in pixels and turned into places on the glass, so the glass
            // view and a later scan can use them at any resolution.
            for (const QPointF& p : detector.corners())
                corners << mapBetween(p, pixels, glass);
        }
        // Posted even when no sheet was found: the empty list clears the mark of the preview
        // before, and the flag is reset in either case.
        QMetaObject::invokeMethod(
            this,
            [this, corners] {
                m_detectingSheet = false;
                m_glass->setSheet(corners);
                if (corners.size() == 4)
                    tell(i18n("Preview done: a sheet was found; drag its corners to adjust them."));
                updateActions();
            },
            Qt::QueuedConnection);
    });
}

// The run is over and every page it delivered is in the document.
void MainWindow::endRun()
{
    // Called from a signal of the process, so the process is deleted later. After detachProcess
    // the pointer is already null, and the process is left to finish by itself.
    if (m_process) {
        m_process->deleteLater();
        m_process = nullptr;
    }
    m_awaitingProcessing.clear();
    m_runUids.clear();
    m_runPlacesPages = false;
    // The kind of run is kept aside and the window made idle first, so that whoever receives the
    // signal can start the next run at once.
    const Run run = m_run;
    m_run = Run::None;
    updateActions();
    if (run == Run::Preview)
        Q_EMIT previewDone(m_lastScanOk);
    else
        Q_EMIT scanDone(m_lastScanOk);
}

// The window stops waiting for the pages still in post-processing and keeps them as scanned;
// the process finishes them on its own and then goes.
void MainWindow::detachProcess()
{
    ScanProcess* process = m_process;
    if (!process)
        return;
    // Cuts all connections to the window, so the pages still to come no longer reach the document.
    process->disconnect(this);
    // The window will not hear of the end any more, so the process deletes itself then.
    connect(process, &ScanProcess::processingFinished, process, &QObject::deleteLater);
    // Emptied before endRun, which would otherwise delete the process while it still works.
    m_process = nullptr;
    endRun();
}

// Ends whichever work is going on, tried in turn: a two-sided run, a scan or preview still
// reading, a run waiting only for post-processing, and last a save.
void MainWindow::cancel()
{
    if (m_duplex) {
        // Set before the run is told, so that its end finds the flag even if it is reported during
        // the call.
        m_cancelRequested = true;
        hideBanner();
        m_duplex->cancel();
    } else if (m_process && !m_process->isFinished()) {
        m_cancelRequested = true;
        m_process->cancel();
    } else if (m_process) {
        // Finished, waiting for post-processing: keep the pages as scanned.
        detachProcess();
    } else if (m_saving) {
        // Without waiting parts no further document can start after this one. The abort is queued
        // to the saver's thread, so the window does not wait for it.
        m_saveQueue.clear();
        QMetaObject::invokeMethod(
            m_saver, [this] { m_saver->abort(); }, Qt::QueuedConnection);
    }
}

// ---- pages ----

bool MainWindow::editPages(const QString& edit)
{
    // The words are a verb and its page numbers, counted from 1: "undo", "move 3 1", "rotate 2
    // left", "rotate backs", "reverse 2 5", "delete 4" or "keep 4". The branches use the window's
    // own actions and signals, so the changes land on the undo stack.
    const QStringList words = edit.simplified().split(QLatin1Char(' '));
    const QString verb = words.value(0);
    // Reads word i as a page number and turns it into an index. In a document of 3 pages "3" gives
    // 2, while "0", "4", a word that is no number and a missing word are refused.
    const auto page = [&](int i, int* result) {
        bool ok = false;
        *result = words.value(i).toInt(&ok) - 1;
        return ok && *result >= 0 && *result < m_document.pageCount();
    };
    int first = -1;
    int second = -1;
    if (verb == QLatin1String("undo") && words.size() == 1 && m_undo.canUndo()) {
        m_undo.undo();
    } else if (verb == QLatin1String("redo") && words.size() == 1 && m_undo.canRedo()) {
        m_undo.redo();
    } else if (verb == QLatin1String("move") && words.size() == 3 && page(1, &first) && page(2, &second)) {
        m_strip->selectPage(first);
        // Sent as if the strip had asked for it, so the move goes the same way as a drag.
        Q_EMIT m_strip->moveRequested(first, second);
    } else if (verb == QLatin1String("rotate") && words.size() == 3 && page(1, &first)
        && (words[2] == QLatin1String("left") || words[2] == QLatin1String("right")
            || words[2] == QLatin1String("180"))) {
        m_strip->selectPage(first);
        (words[2] == QLatin1String("left")           ? m_rotateLeftAction
                : words[2] == QLatin1String("right") ? m_rotateRightAction
                                                     : m_rotateHalfAction)
            ->trigger();
    } else if (verb == QLatin1String("rotate") && words.size() == 2 && words[1] == QLatin1String("backs")
        && m_document.pageCount() >= 2) {
        m_rotateBacksAction->trigger();
    } else if (verb == QLatin1String("reverse") && words.size() == 1 && m_document.pageCount() >= 2) {
        // Selecting a single page ends any longer selection, and the action then takes the whole
        // document.
        m_strip->selectPage(0);
        m_reverseAction->trigger();
    } else if (verb == QLatin1String("reverse") && words.size() == 3 && page(1, &first) && page(2, &second)
        && second > first) {
        // selectRange takes a first page and a count: "reverse 2 5" gives index 1 and 4 pages.
        m_strip->selectRange(first, second - first + 1);
        m_reverseAction->trigger();
    } else if (verb == QLatin1String("delete") && words.size() == 2 && page(1, &first)) {
        m_strip->selectPage(first);
        m_deleteAction->trigger();
    } else if ((verb == QLatin1String("keep") || verb == QLatin1String("drop")) && words.size() == 2
        && page(1, &first) && m_document.isSuspectedBlank(first)) {
        m_strip->selectPage(first);
        (verb == QLatin1String("keep") ? m_keepAction : m_dropAction)->trigger();
    } else {
        reportError(i18n("Not a change of the pages: %1", edit));
        return false;
    }
    return true;
}

// Shows the page as far as its images are ready and is called again when more of them arrive. It
// runs on many signals and may be called at any time with the same index.
void MainWindow::showPage(int index)
{
    const QImage& page = m_document.page(index);
    // There is no such page, as when nothing is selected. The message depends on whether there are
    // pages to select.
    if (page.isNull()) {
        m_pageView->setMessage(
            m_document.pageCount() ? i18n("Select a page.") : i18n("Scanned pages appear here."));
        updateActions();
        return;
    }
    // The page is made ready to be seen large only once its tab shows: a batch flowing into
    // the strip is not scaled and searched for its sheet page by page.
    if (m_views->currentIndex() != 1) {
        updateActions();
        return;
    }
    // The image is null while the scaler still works on it. Its ready signal leads back here, and
    // the second call finds it.
    const QImage preview = m_scaler->scaled(page, ImageScaler::Preview);
    // The full size is asked for only when the user has zoomed, because the smaller image is
    // enough for a page fitted to the view.
    const QImage full = m_pageView->isFitted() ? QImage() : m_scaler->scaled(page, ImageScaler::Full);
    // The frame follows when the detection is done; the page is shown without it meanwhile.
    QPolygonF frame;
    m_scaler->frame(page, &frame);
    if (preview.isNull())
        m_pageView->setMessage(i18n("Preparing the page…"));
    else
        m_pageView->setPage(preview, full, page.size(), frame);
    updateActions();
}

// ---- saving ----

void MainWindow::save()
{
    if (m_saving || m_document.pageCount() == 0)
        return;
    QStringList filters;
    for (const SaveFormat& format : saveFormats())
        filters.append(format.filter);
    // The dialog starts with the first format and writes the user's choice back into this text,
    // which saveTo then compares with the list.
    QString selectedFilter = filters.first();
    const QString path = QFileDialog::getSaveFileName(
        this, i18n("Save Pages"), QString(), filters.join(QStringLiteral(";;")), &selectedFilter);
    if (!path.isEmpty())
        saveTo(path, selectedFilter, m_perPage->isChecked());
}

// Starts saving all the pages and returns at once. True means that the save has begun; the outcome
// comes with saveDone.
bool MainWindow::saveTo(const QString& path, const QString& filter, bool perPage)
{
    // A page job still running would change a page after it was handed to the saver, so saving
    // waits until there is none.
    if (m_saving || m_document.pageCount() == 0 || m_pageJobs > 0)
        return false;
    // The format comes from the name's extension when it names one, else from the filter,
    // whose extension is then added.
    const QList<SaveFormat> formats = saveFormats();
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    // The format from the filter is found first, and an extension that is known overrides it
    // below. A filter that is not in the list leaves the first format.
    const SaveFormat* chosen = &formats.first();
    for (const SaveFormat& format : formats) {
        if (format.filter == filter)
            chosen = &format;
    }
    bool named = false;
    for (const SaveFormat& format : formats) {
        if (format.name == suffix || (suffix == QLatin1String("tif") && format.name == QLatin1String("tiff"))
            || (suffix == QLatin1String("djv") && format.name == QLatin1String("djvu"))
            || (suffix == QLatin1String("jpeg") && format.name == QLatin1String("jpg"))) {
            chosen = &format;
            named = true;
        }
    }
    // The writer is chosen by the format name, which is also the extension: tif, djv and jpeg
    // name the same writers as tiff, djvu and jpg.
    const QString extension = named ? suffix : chosen->name;
    // Only a known extension is taken off. "letter.tif" gives letter and tif, while "letter.v2"
    // with the PDF filter keeps its whole name and becomes letter.v2 with the extension pdf.
    const QString base = named ? info.completeBaseName() : info.fileName();
    const bool multiPage = chosen->multiPage && !perPage;

    m_saving = true;
    // The total counts pages over all the documents of a split save, and the bar counts in pages.
    m_savePagesTotal = m_document.pageCount();
    m_savePagesDone = 0;
    m_progress->setRange(0, m_savePagesTotal);
    m_progress->setValue(0);
    m_progress->setFormat(i18n("Saving page %1 of %2", 1, m_savePagesTotal));
    tell(i18n("Saving…"));
    // Split at separator sheets, each document goes into files of its own: NAME_1, NAME_2, …
    const QVector<QPair<int, int>> parts = m_parts->parts();
    m_saveQueue.clear();
    for (int k = 0; k < parts.size(); ++k) {
        // A single document keeps the plain name; numbers are added only when there are several.
        SavePart part { parts.size() > 1 ? QStringLiteral("%1_%2").arg(base).arg(k + 1) : base, {} };
        // A part is a first page and a count: (3, 2) takes the pages at 3 and 4. The images and
        // texts are copied into the queue, so the save does not depend on the document afterwards.
        for (int i = parts[k].first; i < parts[k].first + parts[k].second; ++i)
            part.pages.append({ m_document.page(i), m_document.pageText(i) });
        m_saveQueue.append(part);
    }
    m_saveDirectory = info.absoluteDir();
    m_saveExtension = extension;
    m_saveMultiPage = multiPage;
    m_savedFiles.clear();
    saveNextPart();
    updateActions();
    return true;
}

// One document at a time: the saver takes the next once it wrote the last.
void MainWindow::saveNextPart()
{
    // The queue must not be empty here: saveTo has just filled it, and the documentSaved handler
    // tests it before the call.
    const SavePart part = m_saveQueue.takeFirst();
    // The call runs on the saver's thread. It gets copies of everything, since the members belong
    // to the window's thread and may change meanwhile.
    QMetaObject::invokeMethod(
        m_saver,
        [this, directory = m_saveDirectory, base = part.base, extension = m_saveExtension,
            multiPage = m_saveMultiPage, pages = part.pages] {
            // When a document cannot be begun, no page is passed on. The failure goes back to the
            // window's thread, where saveFinished also drops the parts still waiting.
            if (!m_saver->begin(directory, base, extension, multiPage, 1, 1)) {
                const QString error = m_saver->errorString();
                QMetaObject::invokeMethod(
                    this, [this, error] { saveFinished(i18n("Saving failed: %1", error), true); },
                    Qt::QueuedConnection);
                return;
            }
            for (const auto& page : pages)
                m_saver->appendPage(page.first, page.second);
            m_saver->end();
        },
        Qt::QueuedConnection);
}

// Every save ends here, be it done, cancelled or failed. The window is ready for the next one
// before saveDone goes out.
void MainWindow::saveFinished(const QString& message, bool failed)
{
    m_saving = false;
    // After a failure the remaining documents are not tried.
    m_saveQueue.clear();
    idleProgress();
    updateActions();
    Q_EMIT saveDone(!failed, message);
    if (!failed) {
        tell(message);
        return;
    }
    reportError(message);
    auto* box = new QMessageBox(QMessageBox::Critical, i18n("Saving failed"), message, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText); // file names and system texts are shown as they are
    // open returns at once, so the box outlives this method and deletes itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// ---- the window ----

void MainWindow::updateActions()
{
    // The one place that decides what can be used, worked out afresh from the present state. Call
    // it after every change of the device, the run, the pages, the jobs or the save; it can be
    // called as often as needed.
    const bool open = m_device && m_device->isOpen();
    const bool idle = !isScanning() && !m_opener.isOpening();
    m_scanAction->setEnabled(open && idle);
    m_previewAction->setEnabled(open && idle);
    m_cancelAction->setEnabled(isScanning() || m_saving);
    // Pages with a job running are not in their final form, so saving waits for them, as saveTo
    // also demands.
    m_saveAction->setEnabled(!m_saving && m_pageJobs == 0 && m_document.pageCount() > 0);
    const int current = m_strip->currentPage();
    // A scan that puts its pages by their place needs them where it put them until it ends.
    const bool pagesFree = m_pageJobs == 0 && !m_saving && !(isScanning() && m_runPlacesPages);
    const bool editable = current >= 0 && pagesFree;
    for (QAction* action : { m_deleteAction, m_rotateLeftAction, m_rotateRightAction, m_rotateHalfAction })
        action->setEnabled(editable);
    m_rotateBacksAction->setEnabled(pagesFree && m_document.pageCount() >= 2);
    m_reverseAction->setEnabled(pagesFree && m_document.pageCount() >= 2);
    m_moveLeftAction->setEnabled(editable && current > 0);
    m_moveRightAction->setEnabled(editable && current + 1 < m_document.pageCount());
    const bool blank = editable && m_document.isSuspectedBlank(current);
    m_keepAction->setEnabled(blank);
    m_dropAction->setEnabled(blank);
    // Undo and redo change pages too, so they are locked together with the other changes.
    m_undoAction->setEnabled(m_undo.canUndo() && pagesFree);
    m_redoAction->setEnabled(m_undo.canRedo() && pagesFree);
    m_strip->setDragEnabled(pagesFree);
    m_openAction->setEnabled(idle);
    const bool waiting = m_process && m_process->isConfirmRequired();
    m_continueAction->setEnabled(waiting || isAwaitingTurn());
    m_confirmLabel->setVisible(waiting);
    // The switches were read when the run started. Changing them during it would have no effect,
    // so they are disabled.
    for (QWidget* w : std::initializer_list<QWidget*> { m_pageCount, m_confirmPages, m_skipBlank,
             m_reviewBlank, m_detectSheet, m_invert, m_upright, m_recognize, m_languages, m_settingsPanel })
        w->setEnabled(!isScanning());
    updateStackSwitches();
}

// The bar keeps its place in the status bar: showing and hiding it would lay the window out anew.
void MainWindow::idleProgress()
{
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFormat(QString());
}

void MainWindow::tell(const QString& message) { statusBar()->showMessage(message); }

// The status bar soon shows something else, so the last error is also kept; later messages do not
// clear it.
void MainWindow::reportError(const QString& message)
{
    m_lastError = message;
    statusBar()->showMessage(message);
}

// Works from both sides. Called by code, it sets the box, whose toggled signal calls it again; the
// box then agrees and the second call goes no further.
void MainWindow::setAdvancedShown(bool shown)
{
    if (m_advanced->isChecked() != shown)
        m_advanced->setChecked(shown);
    m_optionView->setVisible(shown);
}

// "page" shows the page; any other name shows the glass.
void MainWindow::showView(const QString& view)
{
    m_views->setCurrentIndex(view == QLatin1String("page") ? 1 : 0);
}

void MainWindow::saveWindowState() const
{
    QSettings settings;
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("window/advanced"), m_advanced->isChecked());
}

// Brings back what saveWindowState stored. The option list comes first because it applies whether
// or not a geometry was stored.
void MainWindow::restoreWindowState()
{
    QSettings settings;
    setAdvancedShown(settings.value(QStringLiteral("window/advanced"), false).toBool());
    // Without a stored geometry the byte array is empty and restoreGeometry returns false, which
    // leads to the size for a first start.
    if (restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray()))
        return;
    // A first start: most of the screen, never more than it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Nine tenths of the screen, up to 1400 by 900: a free area of 1366 by 768 gives 1229 by 691.
    // The minimum size is applied before the screen's limit, so on a very small screen the screen
    // wins.
    const QSize size = QSize(qMin(1400, screen.width() * 9 / 10), qMin(900, screen.height() * 9 / 10))
                           .expandedTo(minimumSizeHint())
                           .boundedTo(screen.size());
    resize(size);
    move(screen.center() - QPoint(size.width() / 2, size.height() / 2));
}

// Asks a running scan to stop and closes without waiting for it; the destructor ends what is still
// going on.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_duplex)
        m_duplex->cancel();
    else if (m_process && !m_process->isFinished())
        m_process->cancel();
    saveWindowState();
    event->accept();
}

// True while anything works in the background, including what the user may not notice: the search
// for a sheet, the scaling of pages and the chooser's own work.
bool MainWindow::isBusy() const
{
    return isScanning() || m_opener.isOpening() || m_saving || m_pageJobs > 0 || m_detectingSheet
        || m_scaler->isBusy() || m_chooser->isBusy();
}

QString MainWindow::deviceName() const
{
    return m_device && m_device->isOpen() ? m_device->name() : QString();
}

// The text shown in the chooser, whether or not that scanner is open.
QString MainWindow::deviceLabel() const { return m_chooser->comboBox()->currentText(); }

QStringList MainWindow::listedDevices() const { return m_chooser->names(); }

QString MainWindow::deviceSearch() const { return m_chooser->searchStatus(); }

// Counts the groups among the top rows of the option model; rows below them are not visited.
int MainWindow::optionGroupCount() const
{
    int groups = 0;
    for (int r = 0; r < m_optionModel.rowCount(); ++r) {
        const DeviceOption* option = m_optionModel.option(m_optionModel.index(r, 0));
        if (option && option->type() == DeviceOption::Group)
            ++groups;
    }
    return groups;
}

// Also false while the window itself is hidden, since it asks whether the list can really be seen.
bool MainWindow::isAdvancedShown() const { return m_optionView->isVisible(); }

int MainWindow::pageCount() const { return m_document.pageCount(); }

// Width and height of each page in pixels, in the order of the strip, such as "2480x3508".
QStringList MainWindow::pageSizes() const
{
    QStringList sizes;
    for (int i = 0; i < m_document.pageCount(); ++i)
        sizes << QStringLiteral("%1x%2").arg(m_document.page(i).width()).arg(m_document.page(i).height());
    return sizes;
}

// Gives -1 as long as the search on the current page has no result, and otherwise the number of
// corners of the frame.
int MainWindow::frameCorners() const
{
    QPolygonF frame;
    if (!m_scaler->frame(m_document.page(m_strip->currentPage()), &frame))
        return -1;
    return frame.size();
}

QStringList MainWindow::pageWords() const
{
    QStringList words;
    for (int i = 0; i < m_document.pageCount(); ++i)
        words << QString::number(m_document.pageText(i).wordCount());
    return words;
}

QStringList MainWindow::stripLabels() const
{
    QStringList labels;
    for (int i = 0; i < m_strip->count(); ++i)
        labels << m_strip->item(i)->text();
    return labels;
}

void MainWindow::setReviewBlankPages(bool review) { m_reviewBlank->setChecked(review); }

// An empty language text turns recognition off and leaves the languages in the box as they were.
void MainWindow::setTextOptions(bool upright, const QString& languages)
{
    m_upright->setChecked(upright);
    m_recognize->setChecked(!languages.isEmpty());
    if (!languages.isEmpty())
        m_languages->setCurrentText(languages);
}

QSize MainWindow::previewSize() const { return m_previewImage.size(); }

QRectF MainWindow::scanArea() const { return m_settings.scanArea().scanArea(); }

// The scan area in window coordinates. It is null when there is no area or the glass is not on
// show.
QRect MainWindow::areaOnWindow() const
{
    const QRect r = m_glass->areaOnScreen();
    if (r.isNull() || !m_glass->isVisible())
        return QRect();
    return r.translated(m_glass->mapTo(this, QPoint(0, 0)));
}

QRect MainWindow::glassOnWindow() const
{
    if (!m_glass->isVisible())
        return QRect();
    return m_glass->glassOnWidget().translated(m_glass->mapTo(this, QPoint(0, 0)));
}

QPolygon MainWindow::sheetOnWindow() const
{
    if (!m_glass->isVisible())
        return QPolygon();
    return m_glass->sheetOnScreen().translated(m_glass->mapTo(this, QPoint(0, 0)));
}

QString MainWindow::statusText() const { return statusBar()->currentMessage(); }
