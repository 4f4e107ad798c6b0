// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_MAINWINDOW_H
#define VELORSCANGUI_MAINWINDOW_H

#include <VelorScan/device.h>
#include <VelorScan/deviceoptionmodel.h>
#include <VelorScan/document.h>
#include <VelorScan/scanprocess.h>
#include <VelorScan/scansettings.h>
#include <VelorScan/simpledocumentsaver.h>

#include <QHash>
#include <QMainWindow>
#include <QPointer>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTreeView;
class DeviceChooser;
class ImageScaler;
class PagePreview;
class PageStrip;
class SettingsPanel;

/// The scanning window: a device chooser, the device's options and common settings, scanning
/// with progress, the scanned pages and saving them. All slow work (frame reading, scaling,
/// writing files) runs off this thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Closes the current device and opens name; false with a message shown when it fails.
    bool openDevice(const QString& name);
    /// Starts a scan of the configured number of pages; false when it cannot start.
    bool startScan();
    /// Saves every page to path (format from its extension, else from the file dialog's
    /// filter, whose extension is added), in one file where the format allows unless perPage;
    /// the result follows by saveDone().
    bool saveTo(const QString& path, const QString& filter, bool perPage);
    /// Sets the scan panel: pages to scan (0: the whole feeder) and the processing switches.
    void setScanOptions(int pages, bool skipBlank, bool detectSheet, bool invert);
    /// A scan, a save or any thumbnail or preview is still in progress.
    bool isBusy() const;
    /// Cancels the scan, or the save, in progress (Esc).
    void cancel();

    // What the window shows, for reports.
    QString deviceName() const;
    QStringList listedDevices() const;
    int optionGroupCount() const;
    int pageCount() const;
    int blankPageCount() const { return m_blankPages; }
    /// Corners of the sheet found on the selected page: 0 when none, -1 while looking.
    int frameCorners() const;
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    /// A scan run ended and every page it delivered is in the document, post-processed; ok
    /// unless it failed (a run cancelled by the user is ok).
    void scanDone(bool ok);
    void saveDone(bool ok, const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildActions();
    QWidget* buildLeftPanel();
    void openChosenDevice();
    void newPage();
    void pageReady(const QImage& image, int uid);
    void pageProcessed(const QImage& image, int uid, int err);
    void scanFinished(VelorScan::ScanStatus status);
    void releaseProcess();
    void save();
    void saveFinished(const QString& message, bool failed);
    void showPage(int index);
    void updateActions();
    void reportError(const QString& message);

    VelorScan::Device m_device;
    VelorScan::ScanSettings m_settings;
    VelorScan::DeviceOptionModel m_optionModel;
    VelorScan::Document m_document;
    VelorScan::SimpleDocumentSaver m_saver;
    ImageScaler* m_scaler = nullptr;

    DeviceChooser* m_chooser = nullptr;
    QLabel* m_deviceInfo = nullptr;
    QTreeView* m_optionView = nullptr;
    SettingsPanel* m_settingsPanel = nullptr;
    QSpinBox* m_pageCount = nullptr;
    QPushButton* m_scanButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QProgressBar* m_pageProgress = nullptr;
    QLabel* m_batchLabel = nullptr;
    QCheckBox* m_confirmPages = nullptr;
    QCheckBox* m_skipBlank = nullptr;
    QCheckBox* m_detectSheet = nullptr;
    QCheckBox* m_invert = nullptr;
    QLabel* m_confirmLabel = nullptr;
    QPushButton* m_continueButton = nullptr;
    PageStrip* m_strip = nullptr;
    PagePreview* m_preview = nullptr;
    QCheckBox* m_perPage = nullptr;
    QProgressBar* m_saveProgress = nullptr;

    QAction* m_scanAction = nullptr;
    QAction* m_cancelAction = nullptr;
    QAction* m_saveAction = nullptr;
    QAction* m_deleteAction = nullptr;
    QAction* m_moveLeftAction = nullptr;
    QAction* m_moveRightAction = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_continueAction = nullptr;

    QPointer<VelorScan::ScanProcess> m_process;
    bool m_scanning = false;
    bool m_postProcessing = false;
    bool m_lastScanOk = false;
    bool m_cancelRequested = false;
    // Pages delivered but not yet post-processed, by uid, with the cache key of the page as
    // it went into the document, to find it again there.
    QHash<int, qint64> m_awaitingProcessing;
    int m_scannedPages = 0;
    int m_blankPages = 0;
    bool m_saving = false;
    int m_savePagesTotal = 0;
    int m_savePagesDone = 0;
    QString m_lastError;
};

#endif
