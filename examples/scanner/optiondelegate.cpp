// SPDX-License-Identifier: LGPL-2.1-or-later
#include "optiondelegate.h"

#include <VelorScan/deviceoption.h>
#include <VelorScan/deviceoptionmodel.h>

#include <KLocalizedString>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QSpinBox>

#include <climits>
#include <cmath>

using VelorScan::DeviceOption;

namespace {

// Lists and free-form numbers are edited as the text "1; 2; 3" the options accept.
bool isListConstraint(const DeviceOption* option)
{
    // An option without a constraint and one with a range both fail this test and go on to the
    // number and text editors.
    return !option->constraint().isEmpty() && !option->constraint().isRange();
}

// Doubles get six significant digits, the same form displayText() gives them, so a choice in the
// combo box reads like the value in the closed cell.
QString entryText(const QVariant& value, const QLocale& locale)
{
    if (value.userType() == QMetaType::Double)
        return locale.toString(value.toDouble(), 'g', 6);
    return value.toString();
}

int decimalsFor(double step)
{
    // The logarithm below has no finite value for a step of zero or less.
    if (step <= 0)
        return 3;
    // A step of 0.05 gives 1.3, rounded up to 2 decimals; a step of 10 gives -1, which the lower
    // bound lifts to 0.
    return qBound(0, int(std::ceil(-std::log10(step))), 6);
}

} // namespace

OptionDelegate::OptionDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{ }

// Null when the index belongs to another kind of model, a proxy for example, so callers have to
// check the result.
DeviceOption* OptionDelegate::optionOf(const QModelIndex& index) const
{
    const auto* model = qobject_cast<const VelorScan::DeviceOptionModel*>(index.model());
    return model ? model->option(index) : nullptr;
}

// Bool, Button and Group are settled by type first, then a list of values wins over the number
// types, and whatever remains gets a line edit. setEditorData() and setModelData() tell the
// editors apart by widget class, so a new kind of editor needs a branch in both.
QWidget* OptionDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem& viewOption, const QModelIndex& index) const
{
    DeviceOption* option = optionOf(index);
    if (!option || index.column() != 1)
        return QStyledItemDelegate::createEditor(parent, viewOption, index);

    const DeviceOption::Constraint& constraint = option->constraint();
    switch (option->type()) {
    case DeviceOption::Bool: {
        // The filled background keeps the cell's painted text from showing through the editor.
        auto* box = new QCheckBox(parent);
        box->setAutoFillBackground(true);
        // Commits on each toggle instead of waiting for the editor to lose focus. The cast is
        // needed because createEditor() is const and the signal is not.
        connect(box, &QCheckBox::toggled, this,
            [this, box] { Q_EMIT const_cast<OptionDelegate*>(this)->commitData(box); });
        return box;
    }
    case DeviceOption::Button: {
        auto* button = new QPushButton(option->title(), parent);
        // Rows may shift or vanish while the button is shown; a persistent index follows its row
        // and turns invalid when the row goes.
        const QPersistentModelIndex persistent(index);
        auto* model = const_cast<QAbstractItemModel*>(index.model());
        connect(button, &QPushButton::clicked, this, [this, model, persistent] {
            if (persistent.isValid())
                write(model, persistent, QVariant());
        });
        return button;
    }
    case DeviceOption::Group:
        return nullptr;
    default:
        break;
    }

    if (isListConstraint(option)) {
        auto* combo = new QComboBox(parent);
        // The original value travels as item data and is what gets written back, so rounding in
        // the shown text never reaches the option.
        for (int i = 0; i < constraint.count(); ++i)
            combo->addItem(entryText(constraint.at(i), QLocale()), constraint.at(i));
        // activated() fires only on a choice by the user, so setEditorData() can set the current
        // index without causing a write.
        connect(combo, QOverload<int>::of(&QComboBox::activated), this,
            [this, combo] { Q_EMIT const_cast<OptionDelegate*>(this)->commitData(combo); });
        return combo;
    }
    if (option->type() == DeviceOption::Int) {
        auto* spin = new QSpinBox(parent);
        if (constraint.isRange()) {
            spin->setRange(constraint.min().toInt(), constraint.max().toInt());
            // A step of 0 would leave the arrows without effect, hence at least 1.
            spin->setSingleStep(qMax(1, constraint.step().toInt()));
        } else {
            spin->setRange(INT_MIN, INT_MAX);
        }
        return spin;
    }
    if (option->type() == DeviceOption::Fixed) {
        auto* spin = new QDoubleSpinBox(parent);
        if (constraint.isRange()) {
            const double step = constraint.step().toDouble();
            // Decimals come before the range, because the spin box rounds its limits to the
            // decimals in force when they are set.
            spin->setDecimals(decimalsFor(step));
            spin->setRange(constraint.min().toDouble(), constraint.max().toDouble());
            // Without a step the arrows move by a hundredth of the range: 2 for a range of 0 to
            // 200.
            spin->setSingleStep(step > 0 ? step : (spin->maximum() - spin->minimum()) / 100.0);
        } else {
            // With the default two decimals the upper limit below would be rounded to 32768.
            spin->setDecimals(4);
            spin->setRange(-32768.0, 32767.9999);
        }
        return spin;
    }
    auto* edit = new QLineEdit(parent);
    // A size of 32 admits 31 characters; a size of 0 sets no limit here.
    if (option->type() == DeviceOption::String && option->sizeInBytes() > 0)
        edit->setMaxLength(option->sizeInBytes() - 1);
    return edit;
}

void OptionDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::EditRole);
    if (auto* box = qobject_cast<QCheckBox*>(editor)) {
        // Without the blocker, loading the value would emit toggled() and write it straight back
        // to the option.
        const QSignalBlocker blocker(box);
        box->setChecked(value.toBool());
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // Comparing the texts as well finds a value held in a different variant type. With no
        // match the index stays -1 and the combo box shows no selection.
        int found = -1;
        for (int i = 0; i < combo->count() && found < 0; ++i) {
            if (combo->itemData(i) == value || combo->itemData(i).toString() == value.toString())
                found = i;
        }
        combo->setCurrentIndex(found);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        spin->setValue(value.toInt());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor)) {
        spin->setValue(value.toDouble());
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        edit->setText(value.toString());
    }
}

void OptionDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    QVariant value;
    if (auto* box = qobject_cast<QCheckBox*>(editor))
        value = box->isChecked();
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
        value = combo->currentData();
    else if (auto* spin = qobject_cast<QSpinBox*>(editor))
        value = spin->value();
    else if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor))
        value = spin->value();
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
        value = edit->text();
    else
        return; // a button writes when it is pressed
    // A combo box without a selection has no data. Passing that on would call write() with the
    // empty value that a button press uses.
    if (!value.isValid())
        return;
    write(model, index, value);
}

// Shared by committed editors and button presses. A refused value is reported through
// writeFailed() with the option's own error text, or a general one when the index leads to no
// option.
void OptionDelegate::write(QAbstractItemModel* model, const QModelIndex& index, const QVariant& value) const
{
    if (model->setData(index, value, Qt::EditRole))
        return;
    const DeviceOption* option = optionOf(index);
    Q_EMIT writeFailed(i18nc("option title: reason", "%1: %2", option ? option->title() : QString(),
        option ? option->errorString() : i18n("the value was not accepted")));
}

QString OptionDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    // Six digits hide conversion noise: 25.4000015 is shown as 25.4.
    if (value.userType() == QMetaType::Double)
        return locale.toString(value.toDouble(), 'g', 6);
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? i18n("yes") : i18n("no");
    return QStyledItemDelegate::displayText(value, locale);
}

// An empty result, for a null option or a unit not listed, makes initStyleOption() leave the text
// as it is.
QString OptionDelegate::unitText(const DeviceOption* option)
{
    if (!option)
        return QString();
    switch (option->unit()) {
    case DeviceOption::Pixel:
        return i18nc("unit: pixels", "px");
    case DeviceOption::Bit:
        return i18nc("unit: bits", "bit");
    case DeviceOption::Millimeter:
        return i18nc("unit: millimetres", "mm");
    case DeviceOption::Dpi:
        return i18nc("unit: dots per inch", "dpi");
    case DeviceOption::Percent:
        return i18nc("unit: percent", "%");
    case DeviceOption::Microsecond:
        return i18nc("unit: microseconds", "µs");
    default:
        return QString();
    }
}

// A value is shown with its unit: "210 mm", "300 dpi".
void OptionDelegate::initStyleOption(QStyleOptionViewItem* viewOption, const QModelIndex& index) const
{
    // The base class fills in the text first. The unit is then added to the painted text alone, so
    // editors and the model keep the bare value.
    QStyledItemDelegate::initStyleOption(viewOption, index);
    if (index.column() != 1 || viewOption->text.isEmpty())
        return;
    const QString unit = unitText(optionOf(index));
    // Percent follows the number without a space, "50%".
    if (!unit.isEmpty())
        viewOption->text = unit == QLatin1String("%") ? viewOption->text + unit : viewOption->text + QLatin1Char(' ') + unit;
}
