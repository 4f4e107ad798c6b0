// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICEOPTIONMODEL_H
#define VELORSCAN_DEVICEOPTIONMODEL_H

#include <VelorScan/velorscancore_export.h>

#include <QAbstractItemModel>

#include <memory>

namespace VelorScan {

class Device;
class DeviceOption;
class DeviceOptionModelPrivate;

/**
 * The options of an open Device as a two-level tree: group options at the top level with the
 * options that follow them as children, options before the first group at the top level too.
 * Column 0 shows the title, column 1 the value (typed, as DeviceOption::value() gives it);
 * the tooltip of column 1 describes type, unit, constraint and value.
 *
 * The model observes the device without owning it: it follows the device's option
 * notifications and empties itself when the device announces its closing. Editing column 1
 * writes the option through DeviceOption::setValue(); a refused write returns false and leaves
 * the reason in the option's errorString(). Use it on the device's thread only.
 */
class VELORSCANCORE_EXPORT DeviceOptionModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    /// An empty model; show a device with setDevice().
    explicit DeviceOptionModel(QObject* parent = nullptr);
    ~DeviceOptionModel() override;

    /// Shows an open device; a null or closed device is ignored.
    void setDevice(Device* device);
    /// The device shown, or null.
    Device* device() const;
    /// The option of the row, null for an invalid index.
    DeviceOption* option(const QModelIndex& index) const;

    /// The index of an option: groups at the top level, their options below them.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    /// The group of an option's index; invalid for a group.
    QModelIndex parent(const QModelIndex& index) const override;
    /// The number of groups at the top level, of options under a group.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    /// Two: the title and the value.
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    /// The title (column 0), the value (column 1) or its description as tooltip.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    /// The value of a settable, active option is editable.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    /// Writes the option's value; true when the device took it, else false with the reason in the option's
    /// errorString().
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    /// The column titles.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

public Q_SLOTS:
    /// Shows nothing.
    void clear();

private:
    friend class DeviceOptionModelPrivate;
    const std::unique_ptr<DeviceOptionModelPrivate> d;
};

} // namespace VelorScan

#endif
