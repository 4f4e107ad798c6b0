// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mainwindow.h"
#include "devicechooser.h"
#include "imagescaler.h"
#include "optiondelegate.h"
#include "pagepreview.h"
#include "pagestrip.h"
#include "settingspanel.h"

#include <VelorScan/deviceoption.h>
#include <VelorScan/postprocessdata.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

using namespace VelorScan;

namespace {

struct SaveFormat
{
    QString name; // the writer's format name and the file extension
    QString filter;
    bool multiPage;
};

QList<SaveFormat> saveFormats()
{
    QList<SaveFormat> formats {
        { QStringLiteral("pdf"), QObject::tr("PDF document (*.pdf)"), true },
        { QStringLiteral("tiff"), QObject::tr("TIFF image (*.tiff *.tif)"), true },
        { QStringLiteral("djvu"), QObject::tr("DjVu document (*.djvu *.djv)"), true },
    };
    const QList<QByteArray> written = QImageWriter::supportedImageFormats();
    for (const char* name : { "png", "jpg", "bmp", "webp", "ppm", "pgm", "pbm" }) {
        if (!written.contains(QByteArray(name)))
            continue;
        const QString format = QString::fromLatin1(name);
        formats.append({ format, QObject::tr("%1 image (*.%2)").arg(format.toUpper(), format), false });
    }
    return formats;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_scaler(new ImageScaler(this))
{
    setWindowTitle(tr("Velor Scan"));

    buildActions();

    auto* pages = new QWidget(this);
    auto* pagesLayout = new QVBoxLayout(pages);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    m_preview = new PagePreview(pages);
    m_preview->setMessage(tr("Scanned pages appear here."));
    m_strip = new PageStrip(&m_document, m_scaler, pages);
    auto* stripBar = new QHBoxLayout();
    auto* pagesLabel = new QLabel(tr("Thum&bnails:"), pages);
    pagesLabel->setBuddy(m_strip);
    stripBar->addWidget(pagesLabel);
    stripBar->addStretch();
    for (QAction* action : { m_moveLeftAction, m_moveRightAction, m_deleteAction }) {
        auto* button = new QToolButton(pages);
        button->setDefaultAction(action);
        stripBar->addWidget(button);
    }
    m_perPage = new QCheckBox(tr("One file for each pa&ge"), pages);
    stripBar->addWidget(m_perPage);
    auto* saveButton = new QToolButton(pages);
    saveButton->setDefaultAction(m_saveAction);
    saveButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    stripBar->addWidget(saveButton);
    pagesLayout->addWidget(m_preview, 1);
    pagesLayout->addLayout(stripBar);
    pagesLayout->addWidget(m_strip);

    m_optionView = new QTreeView(this);
    m_optionView->setModel(&m_optionModel);
    auto* delegate = new OptionDelegate(m_optionView);
    m_optionView->setItemDelegate(delegate);
    m_optionView->setAlternatingRowColors(true);
    m_optionView->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_optionView->setAccessibleName(tr("Scanner options"));
    m_optionView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_optionView->header()->setStretchLastSection(true);
    connect(delegate, &OptionDelegate::writeFailed, this, &MainWindow::reportError);
    connect(&m_optionModel, &QAbstractItemModel::modelReset, this, [this] {
        // Option 0 is the option count: nothing to see or edit.
        const QModelIndex first = m_optionModel.index(0, 0);
        if (first.isValid() && m_optionModel.option(first)->index() == 0)
            m_optionView->setRowHidden(0, QModelIndex(), true);
        m_optionView->expandAll();
    });

    auto* splitter = new QSplitter(this);
    splitter->addWidget(buildLeftPanel());
    splitter->addWidget(m_optionView);
    splitter->addWidget(pages);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 2);
    splitter->setSizes({ 380, 520, 500 });
    setCentralWidget(splitter);

    m_saveProgress = new QProgressBar(this);
    m_saveProgress->setMaximumWidth(200);
    m_saveProgress->setFormat(tr("Saving %v/%m"));
    m_saveProgress->hide();
    statusBar()->addPermanentWidget(m_saveProgress);

    connect(m_strip, &PageStrip::currentPageChanged, this, &MainWindow::showPage);
    connect(m_scaler, &ImageScaler::ready, this, [this](qint64, ImageScaler::Size size) {
        if (size == ImageScaler::Preview)
            showPage(m_strip->currentPage());
    });
    connect(m_scaler, &ImageScaler::frameReady, this, [this] { showPage(m_strip->currentPage()); });
    connect(&m_document, &Document::pageInserted, this, [this](int index) {
        m_strip->selectPage(index);
        updateActions();
    });
    connect(&m_document, &Document::pageRemoved, this, &MainWindow::updateActions);

    connect(&m_saver, &DocumentSaverBase::pageSaved, this,
        [this] { m_saveProgress->setValue(++m_savePagesDone); });
    connect(&m_saver, &DocumentSaverBase::documentSaved, this, [this](const QString& file) {
        saveFinished(tr("Saved %n page(s) to %1", nullptr, m_savePagesTotal).arg(file), false);
    });
    connect(&m_saver, &DocumentSaverBase::errorOccurred, this,
        [this] { saveFinished(tr("Saving failed: %1").arg(m_saver.errorString()), true); });
    connect(&m_saver, &DocumentSaverBase::aborted, this,
        [this] { saveFinished(tr("Saving was cancelled; the files written so far stay."), false); });

    updateActions();
}

MainWindow::~MainWindow()
{
    // The saver's thread and the device's worker stop before the objects they feed go.
    delete m_process;
    m_saver.abort();
    m_device.close();
}

void MainWindow::buildActions()
{
    QMenu* fileMenu = menuBar()->addMenu(tr("&File"));
    m_saveAction = fileMenu->addAction(tr("&Save…"), this, &MainWindow::save);
    m_saveAction->setShortcut(QKeySequence::Save);
    fileMenu->addSeparator();
    QAction* quit = fileMenu->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QMenu* scanMenu = menuBar()->addMenu(tr("S&can"));
    m_openAction = scanMenu->addAction(tr("&Open Device"), this, &MainWindow::openChosenDevice);
    m_openAction->setShortcut(QKeySequence::Open);
    m_scanAction = scanMenu->addAction(tr("&Scan"), this, [this] { startScan(); });
    m_scanAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    m_cancelAction = scanMenu->addAction(tr("&Cancel"), this, &MainWindow::cancel);
    m_cancelAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_continueAction = scanMenu->addAction(tr("Scan &Next Page"), this, [this] {
        if (m_process && m_process->isConfirmRequired())
            m_process->confirm();
        updateActions();
    });
    m_continueAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));

    QMenu* pageMenu = menuBar()->addMenu(tr("&Page"));
    m_moveLeftAction
        = pageMenu->addAction(tr("Move &Earlier"), this, [this] { m_strip->moveCurrentPage(-1); });
    m_moveLeftAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    m_moveRightAction = pageMenu->addAction(tr("Move &Later"), this, [this] { m_strip->moveCurrentPage(1); });
    m_moveRightAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    m_deleteAction = pageMenu->addAction(tr("&Delete"), this, [this] { m_strip->removeCurrentPage(); });
    m_deleteAction->setShortcut(QKeySequence::Delete);
    m_moveLeftAction->setText(tr("◀"));
    m_moveLeftAction->setToolTip(tr("Move the page earlier (Alt+Left)"));
    m_moveRightAction->setText(tr("▶"));
    m_moveRightAction->setToolTip(tr("Move the page later (Alt+Right)"));
    m_deleteAction->setToolTip(tr("Delete the page (Del)"));

    for (QAction* action : { m_saveAction, m_scanAction, m_cancelAction, m_moveLeftAction, m_moveRightAction,
             m_deleteAction, m_openAction, m_continueAction, quit })
        addAction(action);
}

QWidget* MainWindow::buildLeftPanel()
{
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);

    auto* deviceBox = new QGroupBox(tr("Scanner"), panel);
    auto* deviceLayout = new QVBoxLayout(deviceBox);
    auto* chooser = new QHBoxLayout();
    m_chooser = new DeviceChooser(deviceBox);
    chooser->addWidget(m_chooser, 1);
    auto* openButton = new QToolButton(deviceBox);
    openButton->setDefaultAction(m_openAction);
    chooser->addWidget(openButton, 0, Qt::AlignTop);
    deviceLayout->addLayout(chooser);
    m_deviceInfo = new QLabel(tr("No scanner open."), deviceBox);
    m_deviceInfo->setWordWrap(true);
    m_deviceInfo->setTextFormat(Qt::PlainText);
    deviceLayout->addWidget(m_deviceInfo);
    connect(m_chooser, &DeviceChooser::deviceChosen, this, &MainWindow::openDevice);
    connect(
        m_chooser->comboBox()->lineEdit(), &QLineEdit::returnPressed, this, &MainWindow::openChosenDevice);
    layout->addWidget(deviceBox);

    auto* settingsBox = new QGroupBox(tr("Settings"), panel);
    auto* settingsLayout = new QVBoxLayout(settingsBox);
    m_settingsPanel = new SettingsPanel(&m_settings, settingsBox);
    connect(m_settingsPanel, &SettingsPanel::writeFailed, this, &MainWindow::reportError);
    settingsLayout->addWidget(m_settingsPanel);
    layout->addWidget(settingsBox);

    auto* scanBox = new QGroupBox(tr("Scan"), panel);
    auto* scanLayout = new QVBoxLayout(scanBox);
    auto* buttons = new QHBoxLayout();
    m_scanButton = new QPushButton(tr("Scan"), scanBox);
    m_scanButton->setToolTip(tr("Scan (Ctrl+Return)"));
    m_cancelButton = new QPushButton(tr("Cancel"), scanBox);
    m_cancelButton->setToolTip(tr("Cancel the scan or the save (Esc)"));
    connect(m_scanButton, &QPushButton::clicked, m_scanAction, &QAction::trigger);
    connect(m_cancelButton, &QPushButton::clicked, m_cancelAction, &QAction::trigger);
    buttons->addWidget(m_scanButton);
    buttons->addWidget(m_cancelButton);
    scanLayout->addLayout(buttons);
    m_pageProgress = new QProgressBar(scanBox);
    m_pageProgress->setRange(0, 100);
    m_pageProgress->setValue(0);
    m_pageProgress->setFormat(tr("Page: %p%"));
    scanLayout->addWidget(m_pageProgress);
    m_batchLabel = new QLabel(scanBox);
    scanLayout->addWidget(m_batchLabel);
    auto* confirmRow = new QHBoxLayout();
    m_confirmLabel = new QLabel(tr("Place the next page."), scanBox);
    m_continueButton = new QPushButton(tr("Continue"), scanBox);
    m_continueButton->setToolTip(tr("Scan the next page (Ctrl+N)"));
    connect(m_continueButton, &QPushButton::clicked, m_continueAction, &QAction::trigger);
    confirmRow->addWidget(m_confirmLabel, 1);
    confirmRow->addWidget(m_continueButton);
    scanLayout->addLayout(confirmRow);
    m_confirmLabel->hide();
    m_continueButton->hide();

    auto* batchForm = new QFormLayout();
    m_pageCount = new QSpinBox(scanBox);
    m_pageCount->setRange(0, 999);
    m_pageCount->setValue(1);
    m_pageCount->setSpecialValueText(tr("All in the feeder"));
    m_pageCount->setToolTip(tr("How many pages to scan; 0 scans until the feeder is empty"));
    batchForm->addRow(tr("Pages to sca&n:"), m_pageCount);
    scanLayout->addLayout(batchForm);
    m_confirmPages = new QCheckBox(tr("C&onfirm each page"), scanBox);
    scanLayout->addWidget(m_confirmPages);
    layout->addWidget(scanBox);

    auto* processingBox = new QGroupBox(tr("Processing"), panel);
    auto* processingLayout = new QVBoxLayout(processingBox);
    m_skipBlank = new QCheckBox(tr("S&kip blank pages"), processingBox);
    m_detectSheet = new QCheckBox(tr("Detect and desk&ew the sheet"), processingBox);
    m_invert = new QCheckBox(tr("&Invert colours"), processingBox);
    processingLayout->addWidget(m_skipBlank);
    processingLayout->addWidget(m_detectSheet);
    processingLayout->addWidget(m_invert);
    layout->addWidget(processingBox);

    layout->addStretch();
    return panel;
}

bool MainWindow::openDevice(const QString& name)
{
    if (m_process) {
        reportError(tr("A scan is running; cancel it before changing the scanner."));
        return false;
    }
    if (m_device.isOpen() && m_device.name() == name)
        return true;
    if (m_chooser->currentName() != name)
        m_chooser->setCurrentName(name);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const OpenStatus status = m_device.open(name);
    QApplication::restoreOverrideCursor();
    if (status != OpenStatus::Ok) {
        m_deviceInfo->setText(tr("%1 could not be opened: %2").arg(name, m_device.errorString()));
        reportError(m_deviceInfo->text());
        updateActions();
        return false;
    }
    m_settings.setDevice(&m_device);
    m_optionModel.setDevice(&m_device);
    m_deviceInfo->setText(tr("%1 is open: %n option(s).", nullptr, m_device.optionCount() - 1).arg(name));
    statusBar()->showMessage(tr("Opened %1").arg(name), 5000);
    updateActions();
    return true;
}

void MainWindow::openChosenDevice()
{
    const QString name = m_chooser->currentName();
    if (!name.isEmpty())
        openDevice(name);
}

bool MainWindow::startScan()
{
    if (m_process || !m_device.isOpen())
        return false;
    PostProcessData data;
    data.checkEmptyPage = m_skipBlank->isChecked();
    data.detectDocument = m_detectSheet->isChecked();
    data.docDetectorData.rotate = true;
    data.invertColors = m_invert->isChecked();
    m_postProcessing = data.checkEmptyPage || data.detectDocument || data.invertColors;
    m_process = ScanProcess::start(&m_device, m_pageCount->value(), m_confirmPages->isChecked(),
        m_postProcessing ? &data : nullptr, this);
    if (!m_process) {
        reportError(tr("The scan could not be started: the scanner is not open."));
        return false;
    }
    connect(m_process, &ScanProcess::newPage, this, &MainWindow::newPage);
    connect(m_process, &ScanProcess::pageProgress, this, [this](int received, int expected) {
        m_pageProgress->setMaximum(expected > 0 ? 100 : 0);
        if (expected > 0)
            m_pageProgress->setValue(int(qint64(received) * 100 / expected));
    });
    connect(m_process, &ScanProcess::pageReady, this, &MainWindow::pageReady);
    connect(m_process, &ScanProcess::pprocessReady, this,
        [this](const QImage& image, int uid, int err, int, int) { pageProcessed(image, uid, err); });
    connect(m_process, &ScanProcess::finished, this, &MainWindow::scanFinished);
    m_scanning = true;
    m_cancelRequested = false;
    m_scannedPages = 0;
    m_blankPages = 0;
    m_pageProgress->setMaximum(100);
    m_pageProgress->setValue(0);
    m_batchLabel->setText(tr("Starting the scan…"));
    updateActions();
    return true;
}

void MainWindow::setScanOptions(int pages, bool skipBlank, bool detectSheet, bool invert)
{
    m_pageCount->setValue(pages);
    m_skipBlank->setChecked(skipBlank);
    m_detectSheet->setChecked(detectSheet);
    m_invert->setChecked(invert);
}

void MainWindow::newPage()
{
    const int expected = m_process->expectedPageCount();
    const int page = m_process->currentPage();
    m_pageProgress->setMaximum(100);
    m_pageProgress->setValue(0);
    m_batchLabel->setText(
        expected > 0 ? tr("Page %1 of %2").arg(page).arg(expected) : tr("Page %1").arg(page));
    updateActions();
}

void MainWindow::pageReady(const QImage& image, int uid)
{
    ++m_scannedPages;
    m_document.appendPage(image);
    // The post-processed page replaces this one when it comes.
    if (m_postProcessing)
        m_awaitingProcessing.insert(uid, m_document.page(m_document.pageCount() - 1).cacheKey());
}

void MainWindow::pageProcessed(const QImage& image, int uid, int err)
{
    if (err == 1) {
        // A blank page never reached the strip.
        ++m_scannedPages;
        ++m_blankPages;
    } else if (m_awaitingProcessing.contains(uid)) {
        const qint64 key = m_awaitingProcessing.value(uid);
        for (int i = 0; i < m_document.pageCount(); ++i) {
            if (m_document.page(i).cacheKey() == key) {
                m_document.changePage(i, image);
                break;
            }
        }
        if (err == 2)
            statusBar()->showMessage(tr("No sheet was found on a page; it is kept as scanned."), 8000);
    }
    m_awaitingProcessing.remove(uid);
    releaseProcess();
}

void MainWindow::scanFinished(ScanStatus status)
{
    m_scanning = false;
    m_pageProgress->setMaximum(100);
    // A run over the whole feeder ends with the status of the page it could not get.
    const bool feederEmpty
        = status == ScanStatus::NoDocuments && m_process->expectedPageCount() < 0 && m_scannedPages > 0;
    const bool ok = status == ScanStatus::Ok || feederEmpty;
    QString summary = tr("%n page(s) scanned", nullptr, m_scannedPages);
    if (m_blankPages > 0)
        summary += tr(", %n blank page(s) skipped", nullptr, m_blankPages);
    if (ok) {
        m_pageProgress->setValue(100);
        m_batchLabel->setText(summary);
    } else if (status == ScanStatus::Cancelled) {
        m_pageProgress->setValue(0);
        m_batchLabel->setText(tr("Scan cancelled; %1").arg(summary));
    } else {
        m_pageProgress->setValue(0);
        m_batchLabel->setText(tr("Scan failed; %1").arg(summary));
        const QString reason = m_process->errorString().isEmpty() ? tr("status %1").arg(int(status))
                                                                  : m_process->errorString();
        reportError(tr("The scan failed: %1").arg(reason));
    }
    // A run the user cancelled ended as asked.
    m_lastScanOk = ok || (status == ScanStatus::Cancelled && m_cancelRequested);
    // A cancelled run keeps its pages as scanned: the last page may never be post-processed,
    // and pages still queued are dropped with the process.
    if (m_cancelRequested)
        m_awaitingProcessing.clear();
    releaseProcess();
    updateActions();
}

// The process goes once it finished and every delivered page came back from post-processing;
// destroying it earlier would drop the pages still in its worker.
void MainWindow::releaseProcess()
{
    if (!m_process || !m_process->isFinished() || !m_awaitingProcessing.isEmpty())
        return;
    m_process->deleteLater();
    m_process = nullptr;
    updateActions();
    // Only now is every page in the document as it will stay.
    Q_EMIT scanDone(m_lastScanOk);
}

void MainWindow::cancel()
{
    if (m_process && !m_process->isFinished()) {
        m_cancelRequested = true;
        m_process->cancel();
    } else if (m_process) {
        // Finished, waiting for post-processing: stop waiting, keep the pages as scanned.
        m_awaitingProcessing.clear();
        releaseProcess();
    } else if (m_saving) {
        m_saver.abort();
    }
}

void MainWindow::save()
{
    if (m_saving || m_document.pageCount() == 0)
        return;
    QStringList filters;
    for (const SaveFormat& format : saveFormats())
        filters.append(format.filter);
    QString selectedFilter = filters.first();
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save Pages"), QString(), filters.join(QStringLiteral(";;")), &selectedFilter);
    if (!path.isEmpty())
        saveTo(path, selectedFilter, m_perPage->isChecked());
}

bool MainWindow::saveTo(const QString& path, const QString& filter, bool perPage)
{
    if (m_saving || m_document.pageCount() == 0)
        return false;
    // The format comes from the name's extension when it names one, else from the filter,
    // whose extension is then added.
    const QList<SaveFormat> formats = saveFormats();
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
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
    const QString base = named ? info.completeBaseName() : info.fileName();
    const bool multiPage = chosen->multiPage && !perPage;

    if (!m_saver.begin(info.absoluteDir(), base, extension, multiPage, 1, 1)) {
        saveFinished(tr("Saving failed: %1").arg(m_saver.errorString()), true);
        return false;
    }
    m_saving = true;
    m_savePagesTotal = m_document.pageCount();
    m_savePagesDone = 0;
    m_saveProgress->setRange(0, m_savePagesTotal);
    m_saveProgress->setValue(0);
    m_saveProgress->show();
    for (int i = 0; i < m_document.pageCount(); ++i)
        m_saver.appendPage(m_document.page(i));
    m_saver.end();
    updateActions();
    return true;
}

void MainWindow::saveFinished(const QString& message, bool failed)
{
    m_saving = false;
    m_saveProgress->hide();
    updateActions();
    Q_EMIT saveDone(!failed, message);
    if (!failed) {
        statusBar()->showMessage(message, 10000);
        return;
    }
    m_lastError = message;
    statusBar()->showMessage(message);
    auto* box = new QMessageBox(QMessageBox::Critical, tr("Saving failed"), message, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText); // file names and system texts are shown as they are
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::showPage(int index)
{
    const QImage& page = m_document.page(index);
    if (page.isNull()) {
        m_preview->setMessage(
            m_document.pageCount() ? tr("Select a page.") : tr("Scanned pages appear here."));
        updateActions();
        return;
    }
    const QImage preview = m_scaler->scaled(page, ImageScaler::Preview);
    // The frame follows when the detection is done; the page is shown without it meanwhile.
    QPolygonF frame;
    m_scaler->frame(page, &frame);
    if (preview.isNull())
        m_preview->setMessage(tr("Preparing the preview…"));
    else
        m_preview->setPage(preview, page.size(), frame);
    updateActions();
}

void MainWindow::updateActions()
{
    const bool open = m_device.isOpen();
    m_scanAction->setEnabled(open && !m_process);
    m_scanButton->setEnabled(open && !m_process);
    m_cancelAction->setEnabled(m_process || m_saving);
    m_cancelButton->setEnabled(m_process || m_saving);
    m_saveAction->setEnabled(!m_saving && m_document.pageCount() > 0);
    const int current = m_strip->currentPage();
    m_deleteAction->setEnabled(current >= 0);
    m_moveLeftAction->setEnabled(current > 0);
    m_moveRightAction->setEnabled(current >= 0 && current + 1 < m_document.pageCount());
    m_openAction->setEnabled(!m_process);
    const bool waiting = m_process && m_process->isConfirmRequired();
    m_continueAction->setEnabled(waiting);
    m_confirmLabel->setVisible(waiting);
    m_continueButton->setVisible(waiting);
    for (QWidget* w :
        std::initializer_list<QWidget*> { m_pageCount, m_confirmPages, m_skipBlank, m_detectSheet, m_invert })
        w->setEnabled(!m_process);
}

void MainWindow::reportError(const QString& message)
{
    m_lastError = message;
    statusBar()->showMessage(message, 15000);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_process && !m_process->isFinished())
        m_process->cancel();
    event->accept();
}

bool MainWindow::isBusy() const { return m_process || m_saving || m_scaler->isBusy() || m_chooser->isBusy(); }

QString MainWindow::deviceName() const { return m_device.isOpen() ? m_device.name() : QString(); }

QStringList MainWindow::listedDevices() const { return m_chooser->names(); }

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

int MainWindow::pageCount() const { return m_document.pageCount(); }

int MainWindow::frameCorners() const
{
    QPolygonF frame;
    if (!m_scaler->frame(m_document.page(m_strip->currentPage()), &frame))
        return -1;
    return frame.size();
}
