// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_DEVICECHOOSER_H
#define VELORSCANGUI_DEVICECHOOSER_H

#include <VelorScan/devicelist.h>

#include <QHash>
#include <QThreadPool>
#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;

/// The scanners of a DeviceList: favourites first and marked, a refresh button, a favourite
/// toggle, and for the chosen device its network address with whether it answers. A name may
/// also be typed. Enumeration runs in the library's helper program and pings on worker
/// threads, so nothing here blocks the window.
class DeviceChooser : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceChooser(QWidget* parent = nullptr);
    ~DeviceChooser() override;

    QString currentName() const;
    void setCurrentName(const QString& name);
    /// The listed device names in the order shown.
    QStringList names() const;
    /// How the last search ended: "ok", "searching", or the failure.
    QString searchStatus() const;
    bool isBusy() const;
    QComboBox* comboBox() const { return m_combo; }

public Q_SLOTS:
    void refresh();
    void toggleFavourite();

Q_SIGNALS:
    /// The user asked to open name (Enter in the chooser or a choice from the list).
    void deviceChosen(const QString& name);

private:
    enum class Reach { Unknown, Checking, Reachable, Unreachable };
    void populate();
    void showInfo();
    void checkReachability(const QString& name, const QString& address);

    VelorScan::DeviceList m_list;
    QComboBox* m_combo = nullptr;
    QToolButton* m_refreshButton = nullptr;
    QToolButton* m_favouriteButton = nullptr;
    QLabel* m_info = nullptr;
    QThreadPool m_pingPool;
    QHash<QString, Reach> m_reach;
    int m_pendingPings = 0;
};

#endif
