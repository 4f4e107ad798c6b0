// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_OPTIONDELEGATE_H
#define VELORSCANGUI_OPTIONDELEGATE_H

#include <QStyledItemDelegate>

namespace VelorScan {
class DeviceOption;
}

/// Edits a device option in the value column of a DeviceOptionModel with the editor its kind
/// calls for: a combo box for word and string lists, a spin box within a range and its step,
/// a check box for booleans, a push button for buttons and a line edit for free strings and
/// arrays. A write the device refuses is announced by writeFailed().
class OptionDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit OptionDelegate(QObject* parent = nullptr);

    QWidget* createEditor(
        QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    QString displayText(const QVariant& value, const QLocale& locale) const override;
    /// The unit of the option, as shown after its value ("mm", "dpi"); empty for none.
    static QString unitText(const VelorScan::DeviceOption* option);

protected:
    void initStyleOption(QStyleOptionViewItem* viewOption, const QModelIndex& index) const override;

Q_SIGNALS:
    void writeFailed(const QString& message) const;

private:
    VelorScan::DeviceOption* optionOf(const QModelIndex& index) const;
    void write(QAbstractItemModel* model, const QModelIndex& index, const QVariant& value) const;
};

#endif
