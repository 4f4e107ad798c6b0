// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devicechooser.h"

#include <VelorScan/additiondeviceinfo.h>

#include <KLocalizedString>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using VelorScan::AdditionDeviceInfo;
using VelorScan::DeviceInfo;

namespace {

// Fills an editable combo box from a device list and describes the chosen scanner below it. The
// end of a search leads to populate(), which rebuilds the entries and pings the networked devices
// that have no reachability entry yet. Each ping runs on a pool thread and posts its result back
// to the widget's thread, where showInfo() renews the text, so m_reach and m_pendingPings are
// touched on that thread only. An entry's text is for display and its item data holds the device
// name; currentName() gets a name from either a chosen entry or typed text.
const QString favouriteMark = QStringLiteral("★ ");

// simplified() drops the space left over when the vendor or the model is empty. With both empty
// the result is empty, and populate() then shows the device name instead.
QString modelText(const DeviceInfo& info)
{
    return QStringList { info.vendor, info.model }.join(QLatin1Char(' ')).simplified();
}

} // namespace

DeviceChooser::DeviceChooser(QWidget* parent)
    : QWidget(parent)
{
    m_pingPool.setMaxThreadCount(4);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout();
    m_combo = new QComboBox(this);
    m_combo->setEditable(true);
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_combo->setMinimumContentsLength(16);
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_combo->setAccessibleName(i18n("Scanner"));
    m_combo->setToolTip(i18n("The scanner to use; a SANE device name may also be typed"));
    row->addWidget(m_combo, 1);
    m_favouriteButton = new QToolButton(this);
    m_favouriteButton->setText(QStringLiteral("☆"));
    m_favouriteButton->setCheckable(true);
    m_favouriteButton->setToolTip(i18n("Mark the scanner as a favourite (Ctrl+D)"));
    m_favouriteButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    row->addWidget(m_favouriteButton);
    m_refreshButton = new QToolButton(this);
    m_refreshButton->setText(i18n("Refresh"));
    m_refreshButton->setToolTip(i18n("Look for scanners again (F5)"));
    m_refreshButton->setShortcut(QKeySequence::Refresh);
    row->addWidget(m_refreshButton);
    layout->addLayout(row);
    m_info = new QLabel(this);
    m_info->setWordWrap(true);
    m_info->setTextFormat(Qt::PlainText);
    layout->addWidget(m_info);

    connect(m_refreshButton, &QToolButton::clicked, this, &DeviceChooser::refresh);
    connect(m_favouriteButton, &QToolButton::clicked, this, &DeviceChooser::toggleFavourite);
    // activated() comes from the user's choice only, not from setCurrentIndex(), so populate() and
    // setCurrentName() change the entry without emitting deviceChosen().
    connect(m_combo, QOverload<int>::of(&QComboBox::activated), this, [this] {
        showInfo();
        if (!currentName().isEmpty())
            Q_EMIT deviceChosen(currentName());
    });
    connect(m_combo, &QComboBox::currentTextChanged, this, &DeviceChooser::showInfo);
    connect(&m_list, &VelorScan::DeviceList::ready, this, &DeviceChooser::populate);
    // A fresh cached list is ready at once, without ready().
    if (m_list.isReady())
        populate();
    else
        m_info->setText(i18n("Looking for scanners…"));
    m_refreshButton->setEnabled(m_list.isReady());
}

// The pings post their results to this object; they end before it goes.
DeviceChooser::~DeviceChooser() { m_pingPool.waitForDone(); }

QString DeviceChooser::currentName() const
{
    // While the user edits the text, the index can stay on the entry chosen before, so its data
    // counts only as long as the entry's text still matches.
    const int index = m_combo->currentIndex();
    if (index >= 0 && m_combo->itemText(index) == m_combo->currentText())
        return m_combo->itemData(index).toString();
    QString text = m_combo->currentText().trimmed();
    // A shown text that was edited may still carry the mark: "★ abc" gives "abc".
    if (text.startsWith(favouriteMark))
        text = text.mid(favouriteMark.size());
    return text;
}

void DeviceChooser::setCurrentName(const QString& name)
{
    const int index = m_combo->findData(name);
    if (index >= 0)
        m_combo->setCurrentIndex(index);
    else
        m_combo->setEditText(name);
    // Called directly because currentTextChanged() stays silent when the text is the same as
    // before.
    showInfo();
}

QStringList DeviceChooser::names() const
{
    QStringList result;
    for (int i = 0; i < m_combo->count(); ++i)
        result.append(m_combo->itemData(i).toString());
    return result;
}

QString DeviceChooser::searchStatus() const
{
    if (!m_list.isReady())
        return QStringLiteral("searching");
    if (m_list.status() != 0)
        return QStringLiteral("failed with status %1: %2").arg(m_list.status()).arg(m_list.statusString());
    return QStringLiteral("ok");
}

// A search may be over while its pings still run, so both are asked.
bool DeviceChooser::isBusy() const { return !m_list.isReady() || m_pendingPings > 0; }

void DeviceChooser::refresh()
{
    if (!m_list.isReady())
        return;
    // Comes before the reload, since populate() enables the button again once the list is ready.
    m_refreshButton->setEnabled(false);
    m_info->setText(i18n("Looking for scanners…"));
    // populate() skips devices that have an entry here; without the clearing a refresh would not
    // ping them again.
    m_reach.clear();
    m_list.reload(true);
}

void DeviceChooser::toggleFavourite()
{
    const QString name = currentName();
    if (!m_list.contains(name)) {
        // The click has already flipped the checkable button, so the flip is taken back for a name
        // that is not in the list.
        m_favouriteButton->setChecked(false);
        return;
    }
    m_list.setFavorites(name, !m_list.isFavorites(name));
    // The new favourite changes the order and the marks. Pings are not repeated, because m_reach
    // keeps its entries.
    populate();
}

void DeviceChooser::populate()
{
    // Read before clear(), which would empty the text.
    const QString current = currentName();
    QVector<DeviceInfo> devices = m_list.devices();
    // Favourites first, each part in the list's order (by name).
    std::stable_sort(devices.begin(), devices.end(), [this](const DeviceInfo& a, const DeviceInfo& b) {
        // True only for a favourite against a non-favourite, so equal pairs keep their order: with
        // B and D as favourites, A B C D becomes B D A C.
        return m_list.isFavorites(a.name) && !m_list.isFavorites(b.name);
    });
    {
        // Keeps showInfo() from running for each change while the box is half filled; it runs once
        // at the end instead.
        const QSignalBlocker blocker(m_combo);
        m_combo->clear();
        // A scanner is shown by vendor and model; two of one model are told apart by name.
        QHash<QString, int> models;
        for (const DeviceInfo& info : qAsConst(devices))
            ++models[modelText(info)];
        for (const DeviceInfo& info : qAsConst(devices)) {
            const QString model = modelText(info);
            QString text = model.isEmpty() ? info.name : model;
            // With two devices of one model the count is 2, and both entries get their device name
            // in brackets.
            if (!model.isEmpty() && models.value(model) > 1)
                text = i18nc("scanner model (device name)", "%1 (%2)", model, info.name);
            if (m_list.isFavorites(info.name))
                text.prepend(favouriteMark);
            m_combo->addItem(text, info.name);
            m_combo->setItemData(m_combo->count() - 1,
                QStringList { info.name, info.type }.join(QStringLiteral(" — ")), Qt::ToolTipRole);
        }
        // Looked up by name because the row may have moved. A name that is no longer listed stays
        // as typed text.
        const int index = m_combo->findData(current);
        if (index >= 0)
            m_combo->setCurrentIndex(index);
        else
            m_combo->setEditText(current);
    }
    m_refreshButton->setEnabled(true);
    for (const DeviceInfo& info : qAsConst(devices)) {
        const AdditionDeviceInfo extra(info, false);
        if (!extra.ipAddress.isEmpty() && !m_reach.contains(info.name))
            checkReachability(info.name, extra.ipAddress);
    }
    showInfo();
}

void DeviceChooser::checkReachability(const QString& name, const QString& address)
{
    // Entered before the ping starts, so that another populate() in the meantime does not start a
    // second one.
    m_reach.insert(name, Reach::Checking);
    ++m_pendingPings;
    // Fetched here and captured by value, so the worker does not touch m_list.
    const DeviceInfo info = m_list.deviceInfo(name);
    m_pingPool.start([this, name, info] {
        bool reachable = false;
        // An exception that left the pool thread would end the program, and the pending count
        // would never go down.
        try {
            AdditionDeviceInfo extra(info, false);
            extra.checkPing();
            reachable = extra.reachable;
        } catch (const std::exception&) {
            reachable = false; // ping could not be started: reported as not answering
        }
        // With this object as the context the call runs on its thread, and Qt drops it if the
        // object is destroyed before delivery.
        QMetaObject::invokeMethod(
            this,
            [this, name, reachable] {
                --m_pendingPings;
                m_reach.insert(name, reachable ? Reach::Reachable : Reach::Unreachable);
                showInfo();
            },
            Qt::QueuedConnection);
    });
    Q_UNUSED(address)
}

// Also runs on each change of the typed text, so it only reads what is already known and starts no
// search or ping.
void DeviceChooser::showInfo()
{
    const QString name = currentName();
    m_combo->setToolTip(name);
    // A long vendor and model is read from its start.
    if (!m_combo->lineEdit()->hasFocus())
        m_combo->lineEdit()->setCursorPosition(0);
    // setChecked() does not emit clicked(), so this does not run toggleFavourite().
    m_favouriteButton->setChecked(m_list.isFavorites(name));
    m_favouriteButton->setText(m_list.isFavorites(name) ? QStringLiteral("★") : QStringLiteral("☆"));
    if (!m_list.isReady()) {
        m_info->setText(i18n("Looking for scanners…"));
        return;
    }
    QStringList lines;
    if (m_list.status() != 0)
        lines.append(i18n("The scanner search failed: %1", m_list.statusString()));
    else
        lines.append(i18np("One scanner found.", "%1 scanners found.", m_list.numberOfDetectedDevices()));
    // A typed name that is not in the list gets the search result line only.
    if (m_list.contains(name)) {
        const DeviceInfo info = m_list.deviceInfo(name);
        const AdditionDeviceInfo extra(info, false);
        QString line = QStringList { info.name, info.type }.join(QStringLiteral(" — "));
        if (!m_list.isDetected(name))
            line += i18n(" (not found by the last search)");
        lines.append(line);
        if (!extra.ipAddress.isEmpty()) {
            QString mark;
            switch (m_reach.value(name, Reach::Unknown)) {
            case Reach::Reachable:
                mark = i18n("✓ answers");
                break;
            case Reach::Unreachable:
                mark = i18n("✗ does not answer");
                break;
            // Covers Checking as well as Unknown, which stands for a name without an entry.
            default:
                mark = i18n("checking…");
                break;
            }
            lines.append(i18n("Network address %1: %2", extra.ipAddress, mark));
        } else if (!extra.usbPath.isEmpty()) {
            lines.append(i18n("USB: %1", extra.usbPath));
        }
    }
    m_info->setText(lines.join(QLatin1Char('\n')));
}
