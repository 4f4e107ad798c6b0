// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mainwindow.h"
#include "devicechooser.h"
#include "imagescaler.h"
#include "optiondelegate.h"
#include "pagepreview.h"
#include "pagestrip.h"
#include "settingspanel.h"

#include <VelorScan/deviceoption.h>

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
    auto* pagesLabel = new QLabel(tr("&Pages:"), pages);
    pagesLabel->setBuddy(m_strip);
    stripBar->addWidget(pagesLabel);
    stripBar->addStretch();
    for (QAction* action : { m_moveLeftAction, m_moveRightAction, m_deleteAction }) {
        auto* button = new QToolButton(pages);
        button->setDefaultAction(action);
        stripBar->addWidget(button);
    }
    m_perPage = new QCheckBox(tr("One &file per page"), pages);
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

    connect(&m_device, &Device::scanProgress, this, [this](int received, int expected) {
        m_pageProgress->setMaximum(expected > 0 ? 100 : 0);
        if (expected > 0)
            m_pageProgress->setValue(int(qint64(received) * 100 / expected));
    });
    connect(&m_device, &Device::scanFinished, this, &MainWindow::scanFinished);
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
             m_deleteAction, m_openAction, quit })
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
    m_scanButton = new QPushButton(tr("&Scan"), scanBox);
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
    layout->addWidget(scanBox);

    layout->addStretch();
    return panel;
}

bool MainWindow::openDevice(const QString& name)
{
    if (m_scanning) {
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
    if (m_scanning || !m_device.isOpen())
        return false;
    if (!m_device.startScan()) {
        reportError(tr("The scan could not be started: %1").arg(m_device.errorString()));
        return false;
    }
    m_scanning = true;
    m_cancelRequested = false;
    m_pageProgress->setMaximum(100);
    m_pageProgress->setValue(0);
    m_batchLabel->setText(tr("Scanning page %1").arg(m_document.pageCount() + 1));
    updateActions();
    return true;
}

void MainWindow::scanFinished(ScanStatus status, const QImage& image)
{
    if (!m_scanning)
        return;
    m_scanning = false;
    m_pageProgress->setMaximum(100);
    bool ok = status == ScanStatus::Ok && !image.isNull();
    if (ok) {
        m_pageProgress->setValue(100);
        m_document.appendPage(image);
        m_batchLabel->setText(tr("%n page(s) scanned", nullptr, m_document.pageCount()));
    } else if (status == ScanStatus::Cancelled) {
        m_pageProgress->setValue(0);
        m_batchLabel->setText(tr("Scan cancelled"));
        ok = m_cancelRequested;
    } else {
        m_pageProgress->setValue(0);
        m_batchLabel->setText(tr("Scan failed"));
        reportError(tr("The scan failed: %1").arg(m_device.errorString()));
    }
    updateActions();
    Q_EMIT scanDone(ok);
}

void MainWindow::cancel()
{
    if (m_scanning) {
        m_cancelRequested = true;
        m_device.cancelScan();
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
    m_scanAction->setEnabled(open && !m_scanning);
    m_scanButton->setEnabled(open && !m_scanning);
    m_cancelAction->setEnabled(m_scanning || m_saving);
    m_cancelButton->setEnabled(m_scanning || m_saving);
    m_saveAction->setEnabled(!m_saving && m_document.pageCount() > 0);
    const int current = m_strip->currentPage();
    m_deleteAction->setEnabled(current >= 0);
    m_moveLeftAction->setEnabled(current > 0);
    m_moveRightAction->setEnabled(current >= 0 && current + 1 < m_document.pageCount());
    m_openAction->setEnabled(!m_scanning);
}

void MainWindow::reportError(const QString& message)
{
    m_lastError = message;
    statusBar()->showMessage(message, 15000);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_scanning)
        m_device.cancelScan();
    event->accept();
}

bool MainWindow::isBusy() const
{
    return m_scanning || m_saving || m_scaler->isBusy() || m_chooser->isBusy();
}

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
