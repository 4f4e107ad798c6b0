// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/device.h>
#include <VelorScan/deviceoptionmodel.h>

#include <KLocalizedString>

#include <QLocale>
#include <QPointer>
#include <QTextDocument>

#include <vector>

namespace VelorScan {

namespace {

// Presents the flat option list of a device as a two-level tree for Qt views. rebuild() fills a
// table in which an entry's position is the option's index in the device; that number is also the
// internalId of the model indexes, so a lookup needs no search. reset() swaps the device, its
// connections and the table inside one model reset. Device notifications arrive in refreshRow()
// and leave as dataChanged, while edits go from setData() straight to the option. The table holds
// bare option pointers, which is why it is emptied when the device announces its closing.
struct Item
{
    // The group's row at the top level, not its option index; -1 marks an entry that is itself at
    // the top level.
    int parentRow = -1;
    int row = 0;
    DeviceOption* option = nullptr;
    // Option indexes, thus positions in the table; filled for groups only.
    std::vector<int> children;
};

QString constraintValueText(const QVariant& value)
{
    // The type set by wordValue() decides: a fixed word arrives as Double and gets six significant
    // digits, a plain word as Int. Strings are quoted, so that blanks at their ends and empty
    // entries stay visible.
    switch (value.userType()) {
    case QMetaType::Double:
        return QLocale::system().toString(value.toDouble(), 'g', 6);
    case QMetaType::QString:
        return QLocale::c().quoteString(value.toString());
    case QMetaType::Int:
        return QLocale::system().toString(qint64(value.toInt()));
    default:
        return value.toString();
    }
}

QString constraintText(const DeviceOption::Constraint& constraint)
{
    if (constraint.isEmpty())
        return QString();
    // A range is described by its bounds, as the loop below would list every step of it, possibly
    // millions.
    if (constraint.isRange()) {
        return ki18n("from %1 to %2 in steps %3")
            .subs(constraintValueText(constraint.min()))
            .subs(constraintValueText(constraint.max()))
            .subs(constraintValueText(constraint.step()))
            .toString();
    }
    QStringList entries;
    const int count = constraint.count();
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.append(constraintValueText(constraint.at(i)));
    return entries.join(QStringLiteral("; "));
}

QString unitText(int unit)
{
    switch (unit) {
    case DeviceOption::Pixel:
        return ki18n("px").toString();
    case DeviceOption::Bit:
        return ki18n("bit").toString();
    case DeviceOption::Millimeter:
        return ki18n("mm").toString();
    case DeviceOption::Dpi:
        return ki18n("dpi").toString();
    case DeviceOption::Percent:
        return ki18n("%").toString();
    case DeviceOption::Microsecond:
        return ki18n("usec").toString();
    // An option without a unit, or with an unknown one, gets an empty cell in the tooltip.
    default:
        return QString();
    }
}

QString typeText(int type)
{
    switch (type) {
    case DeviceOption::Bool:
        return ki18n("Boolean").toString();
    case DeviceOption::Int:
        return ki18n("Integer").toString();
    case DeviceOption::IntList:
        return ki18n("List of integers").toString();
    case DeviceOption::Fixed:
        return ki18n("Real number").toString();
    case DeviceOption::FixedList:
        return ki18n("List of real numbers").toString();
    case DeviceOption::String:
        return ki18n("String").toString();
    case DeviceOption::Button:
        return ki18n("Button").toString();
    case DeviceOption::Group:
        return ki18n("Group").toString();
    default:
        return QString();
    }
}

// The constraint and the value come from the device (a network scanner may report any text),
// so they are escaped: a string such as "<img src=...>" is shown, never rendered.
QString toolTipTable(const DeviceOption* option)
{
    const QString value = option->value().toString().toHtmlEscaped();
    const QString constraint = constraintText(option->constraint()).toHtmlEscaped();
    // One arg() call with all eight texts replaces the markers in a single pass. In chained calls
    // a "%1" inside a device's text would be taken for a marker itself.
    return QStringLiteral("<table><tr><td><b>%1: </b></td><td>%5</td></tr>"
                          "<tr><td><b>%2: </b></td><td>%6</td></tr>"
                          "<tr><td><b>%3: </b></td><td>%7</td></tr>"
                          "<tr><td><b>%4: </b></td><td>%8</td></tr></table>")
        .arg(ki18n("Type").toString(), ki18n("Unit").toString(), ki18n("Constraint").toString(),
            ki18n("Value").toString(), typeText(option->type()).toHtmlEscaped(),
            unitText(option->unit()).toHtmlEscaped(), constraint, value);
}

// A description that a view would take for rich text is turned into rich text that shows it
// literally; a plain one is given as it is.
QString descriptionToolTip(const DeviceOption* option)
{
    const QString description = option->description();
    if (!Qt::mightBeRichText(description))
        return description;
    return Qt::convertFromPlainText(description, Qt::WhiteSpaceNormal);
}

} // namespace

// Holds the table and the link to the device. The table changes only in rebuild(), which reset()
// runs between beginResetModel() and endResetModel().
class DeviceOptionModelPrivate
{
public:
    explicit DeviceOptionModelPrivate(DeviceOptionModel* q)
        : q(q)
    { }

    void reset(Device* newDevice);
    void rebuild();
    void refreshRow(int optionIndex);
    const Item* item(const QModelIndex& index) const
    {
        // The internalId is checked against the current table. The pointer returned holds until
        // the next rebuild().
        if (!index.isValid() || index.internalId() >= items.size())
            return nullptr;
        return &items[index.internalId()];
    }

    DeviceOptionModel* const q;
    QPointer<Device> device;
    // The receiver of the current device's connections, so that one disconnect() cuts them all.
    QPointer<QObject> context;
    std::vector<Item> items;
    // The option indexes of the top-level rows in order: groups, and options that precede the
    // first group.
    std::vector<int> topLevelItems;
};

void DeviceOptionModelPrivate::reset(Device* newDevice)
{
    q->beginResetModel();
    if (context) {
        // The old context is deleted on the next event-loop turn; its connections are cut now,
        // so that no late notification of the previous device refreshes a row of the new one.
        if (device)
            QObject::disconnect(device, nullptr, context, nullptr);
        // Not deleted at once, because clear() may be running inside a slot of this very object,
        // called by aboutToClose.
        context->deleteLater();
        context.clear();
    }
    device = newDevice;
    if (device) {
        context = new QObject(q);
        QObject::connect(device, &Device::optionChanged, context, [this](int i) { refreshRow(i); });
        QObject::connect(device, &Device::optionValueChanged, context, [this](int i) { refreshRow(i); });
        QObject::connect(device, &Device::aboutToClose, context, [this] { q->clear(); });
    }
    rebuild();
    q->endResetModel();
}

void DeviceOptionModelPrivate::rebuild()
{
    items.clear();
    topLevelItems.clear();
    if (!device)
        return;
    const int count = device->optionCount();
    items.reserve(count);
    // With the options group, a, b, group, c the top-level rows become {0, 3}; c has index 4,
    // parentRow 1 and row 0, and the second group's children are {4}.
    int currentGroup = -1;
    for (int i = 0; i < count; ++i) {
        Item entry;
        entry.option = device->optionAt(i);
        if (entry.option && entry.option->type() == DeviceOption::Group) {
            entry.row = int(topLevelItems.size());
            topLevelItems.push_back(i);
            currentGroup = i;
        } else if (currentGroup >= 0) {
            // The reference is used only before the push_back below, which could otherwise move
            // the entries.
            Item& group = items[currentGroup];
            entry.parentRow = group.row;
            entry.row = int(group.children.size());
            group.children.push_back(i);
        } else {
            entry.row = int(topLevelItems.size());
            topLevelItems.push_back(i);
        }
        // One entry is added for each option, even for a null one, so that position and option
        // index stay equal.
        items.push_back(std::move(entry));
    }
}

void DeviceOptionModelPrivate::refreshRow(int optionIndex)
{
    // The option count of an open device does not change; an index outside the table has no row.
    if (optionIndex < 0 || size_t(optionIndex) >= items.size())
        return;
    const Item& entry = items[optionIndex];
    const QModelIndex parent = entry.parentRow < 0 ? QModelIndex() : q->index(entry.parentRow, 0);
    // Both columns are refreshed, since a change of the option may touch its title or flags as
    // well as its value.
    Q_EMIT q->dataChanged(q->index(entry.row, 0, parent), q->index(entry.row, 1, parent));
}

DeviceOptionModel::DeviceOptionModel(QObject* parent)
    : QAbstractItemModel(parent)
    , d(std::make_unique<DeviceOptionModelPrivate>(this))
{ }

DeviceOptionModel::~DeviceOptionModel()
{
    // The connections call into the private object, which goes before the model's children.
    delete d->context;
}

void DeviceOptionModel::setDevice(Device* device)
{
    // An ignored call leaves the present device in place; clear() is the way to empty the model.
    if (!device || !device->isOpen())
        return;
    d->reset(device);
}

Device* DeviceOptionModel::device() const { return d->device; }

void DeviceOptionModel::clear() { d->reset(nullptr); }

DeviceOption* DeviceOptionModel::option(const QModelIndex& index) const
{
    const Item* entry = d->item(index);
    return entry ? entry->option : nullptr;
}

QModelIndex DeviceOptionModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column > 1 || row < 0)
        return QModelIndex();
    if (!parent.isValid()) {
        if (size_t(row) >= d->topLevelItems.size())
            return QModelIndex();
        // The id is the option index and not the row, which tells apart equal rows at different
        // levels.
        return createIndex(row, column, quintptr(d->topLevelItems[row]));
    }
    // Only the first column has children, as views and proxies expect of a tree.
    if (parent.column() != 0)
        return QModelIndex();
    const Item* entry = d->item(parent);
    if (!entry || size_t(row) >= entry->children.size())
        return QModelIndex();
    return createIndex(row, column, quintptr(entry->children[row]));
}

QModelIndex DeviceOptionModel::parent(const QModelIndex& index) const
{
    const Item* entry = d->item(index);
    if (!entry || entry->parentRow < 0)
        return QModelIndex();
    // parentRow serves twice, as the row and as the key to the group's option index. For option 4
    // in the example at rebuild(), this gives row 1 with id 3.
    return createIndex(entry->parentRow, 0, quintptr(d->topLevelItems[entry->parentRow]));
}

int DeviceOptionModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(d->topLevelItems.size());
    if (parent.column() != 0)
        return 0;
    const Item* entry = d->item(parent);
    // An option outside any group has no children and so reports 0 rows.
    return entry ? int(entry->children.size()) : 0;
}

int DeviceOptionModel::columnCount(const QModelIndex&) const { return 2; }

QVariant DeviceOptionModel::data(const QModelIndex& index, int role) const
{
    const DeviceOption* option = this->option(index);
    if (!option)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // The value stays typed for both roles, so that a delegate can choose its editor by the
        // type.
        return index.column() == 0 ? QVariant(option->title()) : option->value();
    case Qt::ToolTipRole:
        return index.column() == 0 ? descriptionToolTip(option) : toolTipTable(option);
    default:
        return QVariant();
    }
}

Qt::ItemFlags DeviceOptionModel::flags(const QModelIndex& index) const
{
    const DeviceOption* option = this->option(index);
    if (!option)
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable;
    if (option->isActive())
        result |= Qt::ItemIsEnabled;
    // Being editable does not depend on being active here. Views open an editor only if the item
    // is enabled too, so an inactive option stays closed to the user.
    if (index.column() == 1 && option->isSettable())
        result |= Qt::ItemIsEditable;
    return result;
}

bool DeviceOptionModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // The device's notifications bring the refresh; nothing is emitted here.
    DeviceOption* option = this->option(index);
    // A call turned down here does not reach the option, so its errorString() is not touched.
    // flags() is not consulted: whether the write is allowed is left to setValue().
    if (!option || index.column() != 1 || role != Qt::EditRole)
        return false;
    return option->setValue(value, nullptr);
}

QVariant DeviceOptionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return section == 0 ? ki18n("Option").toString() : ki18n("Value").toString();
    // Row headers and other roles get the base class's answer, which numbers the sections from 1
    // for display.
    return QAbstractItemModel::headerData(section, orientation, role);
}

} // namespace VelorScan
