// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/deviceoption.h>

#include "device/device_p.h"
#include "device/devicelog_p.h"
#include "device/deviceoption_p.h"
#include "runtime/debug_p.h"
#include "runtime/listconverters_p.h"
#include "runtime/sanefixed_p.h"
#include "runtime/saneraw_p.h"
#include "runtime/sanestatus_p.h"

#include <KLocalizedString>

#include <QTextStream>

#include <cstring>

namespace VelorScan {

namespace {

// Copies text with its terminating zero, so "dpi" takes four bytes. A null text leaves the buffer
// empty, while "" leaves one zero byte, which keeps the two apart. The flag is set on a difference
// and is not cleared here, so reloadDescriptor() can pass one flag through several calls.
template <typename Buffer>
void copyText(Buffer& buffer, const char* text, bool* changed)
{
    const int length = text ? int(std::strlen(text)) + 1 : 0;
    if (buffer.size() == length
        && (length == 0 || std::memcmp(buffer.constData(), text, size_t(length)) == 0))
        return;
    *changed = true;
    buffer.resize(length);
    if (length > 0)
        std::memcpy(buffer.data(), text, size_t(length));
}

// Leaves out the terminating zero that copyText() stored. The empty check keeps the length from
// becoming -1 for a text that was null.
template <typename Buffer>
QString textOf(const Buffer& buffer)
{
    return buffer.isEmpty() ? QString() : QString::fromUtf8(buffer.constData(), buffer.size() - 1);
}

// SANE has one type for a single number and an array; the size tells them apart. With a four-byte
// SANE_Word, an integer option of size 4 becomes Int and one of size 12 an IntList of three
// elements.
int optionTypeOf(const SANE_Option_Descriptor& descriptor)
{
    switch (descriptor.type) {
    case SANE_TYPE_BOOL:
        return DeviceOption::Bool;
    case SANE_TYPE_INT:
        return descriptor.size > int(sizeof(SANE_Word)) ? DeviceOption::IntList : DeviceOption::Int;
    case SANE_TYPE_FIXED:
        return descriptor.size > int(sizeof(SANE_Word)) ? DeviceOption::FixedList : DeviceOption::Fixed;
    case SANE_TYPE_STRING:
        return DeviceOption::String;
    case SANE_TYPE_BUTTON:
        return DeviceOption::Button;
    case SANE_TYPE_GROUP:
        return DeviceOption::Group;
    }
    return DeviceOption::Invalid;
}

// Numbers must fill whole words: with four-byte words a size of 8 passes and 6 does not. A string
// needs room for at least its terminating zero. Buttons and groups pass with whatever size they
// give, because reloadDescriptor() stores 0 for them.
bool hasValidSize(const SANE_Option_Descriptor& descriptor)
{
    switch (descriptor.type) {
    case SANE_TYPE_BOOL:
        return descriptor.size == 0 || descriptor.size == int(sizeof(SANE_Word));
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
        return descriptor.size > 0 && descriptor.size % int(sizeof(SANE_Word)) == 0;
    case SANE_TYPE_STRING:
        return descriptor.size > 0;
    default:
        return true;
    }
}

// Lists longer than any device's are taken for garbage; a string list must end within them.
bool hasPlausibleConstraintLength(const SANE_Option_Descriptor& descriptor)
{
    // reloadDescriptor() also asks this about descriptors it has already rejected, to decide
    // whether they can be printed. The constraint type may then be out of range or its pointer
    // null, and both count as plausible here.
    const int type = rawSaneValue(descriptor.constraint_type);
    if (type == SANE_CONSTRAINT_WORD_LIST && descriptor.constraint.word_list)
        return descriptor.constraint.word_list[0] <= maxConstraintEntries;
    if (type == SANE_CONSTRAINT_STRING_LIST && descriptor.constraint.string_list) {
        // The upper bound is included: a list of exactly maxConstraintEntries strings has its
        // closing null at that index and still passes.
        for (int i = 0; i <= maxConstraintEntries; ++i) {
            if (!descriptor.constraint.string_list[i])
                return true;
        }
        return false;
    }
    return true;
}

// Copies the constraint out of the backend's memory. It follows the pointers unchecked, so it may
// run only after reloadDescriptor() has found them non-null and the lists short enough. Numbers
// stay raw SANE words; the fixed flag records that they are fixed-point.
QVariant constraintOf(const SANE_Option_Descriptor& descriptor)
{
    const bool fixed = descriptor.type == SANE_TYPE_FIXED;
    switch (descriptor.constraint_type) {
    case SANE_CONSTRAINT_RANGE: {
        const SANE_Range* range = descriptor.constraint.range;
        return QVariant::fromValue(
            DeviceOptionConstraintRange { fixed, range->min, range->max, range->quant });
    }
    case SANE_CONSTRAINT_WORD_LIST: {
        const SANE_Word* list = descriptor.constraint.word_list;
        DeviceOptionConstraintWordList words { fixed, {} };
        // The first word of a SANE word list is its length, and the values follow from index 1. A
        // negative length passes the plausibility check and gives an empty list here.
        const int count = qMax(0, list[0]);
        words.words.reserve(count);
        for (int i = 1; i <= count; ++i)
            words.words.append(list[i]);
        return QVariant::fromValue(words);
    }
    case SANE_CONSTRAINT_STRING_LIST: {
        QStringList strings;
        for (const SANE_String_Const* item = descriptor.constraint.string_list; *item; ++item)
            strings.append(QString::fromUtf8(*item));
        return strings;
    }
    default:
        return {};
    }
}

// A null text is printed without quotes, so it can be told from an empty one, which prints as "".
// Quotes inside the text are escaped to keep its end recognisable.
void writeQuoted(QTextStream& out, const char* text)
{
    if (!text) {
        out << "<null>";
        return;
    }
    out << '"' << QString::fromUtf8(text).replace(QLatin1Char('"'), QLatin1String("\\\"")) << '"';
}

} // namespace

QString optionsWhileScanningText()
{
    return ki18n("Setting options while scanning is not supported").toString();
}

// Formats a descriptor for the debug log as
// {name;title;description;type;unit;size;capabilities;{constraint}}. An integer resolution that
// software can set and read ends, for example, in i;dpi;4;sd;{r;75…600(25)}}. It also has to cope
// with descriptors that reloadDescriptor() rejects, so unknown numbers print as ?(n) and null
// pointers as <null>.
QString saneDescriptorText(const SANE_Option_Descriptor* descriptor)
{
    if (!descriptor)
        return QStringLiteral("<null>");
    QString text;
    QTextStream out(&text);
    out << '{';
    writeQuoted(out, descriptor->name);
    out << ';';
    writeQuoted(out, descriptor->title);
    out << ';';
    writeQuoted(out, descriptor->desc);
    out << ';';
    const int type = rawSaneValue(descriptor->type);
    const int unit = rawSaneValue(descriptor->unit);
    const int constraintType = rawSaneValue(descriptor->constraint_type);
    static const char typeLetters[] = { 'b', 'i', 'f', 's', 'B', 'G' };
    // The cast to unsigned turns a negative type into a huge number, so one comparison guards both
    // ends of the table. The unit below is tested in the same way.
    if (unsigned(type) < sizeof(typeLetters))
        out << typeLetters[type];
    else
        out << "?(" << type << ')';
    out << ';';
    static const char* const units[] = { "", "px", "bit", "mm", "dpi", "%", "us" };
    if (unsigned(unit) < std::size(units))
        out << units[unit];
    else
        out << "?(" << unit << ')';
    out << ';' << descriptor->size << ';';
    static const struct
    {
        SANE_Int bit;
        char letter;
    } caps[] = { { SANE_CAP_SOFT_SELECT, 's' }, { SANE_CAP_HARD_SELECT, 'h' }, { SANE_CAP_SOFT_DETECT, 'd' },
        { SANE_CAP_EMULATED, 'e' }, { SANE_CAP_AUTOMATIC, 'a' }, { SANE_CAP_INACTIVE, 'i' },
        { SANE_CAP_ADVANCED, 'x' } };
    // Starts with all capability bits and loses each one that has a letter. What remains is
    // unknown to the table and is printed in hexadecimal, so no bit goes missing from the log.
    unsigned rest = unsigned(descriptor->cap);
    for (const auto& cap : caps) {
        if (descriptor->cap & cap.bit)
            out << cap.letter;
        rest &= ~unsigned(cap.bit);
    }
    if (rest)
        out << "?(" << Qt::hex << rest << Qt::dec << ')';
    out << ";{";
    switch (constraintType) {
    case SANE_CONSTRAINT_NONE:
        break;
    case SANE_CONSTRAINT_RANGE:
        // Range and list values are printed as raw words, also for fixed-point options, where 1.0
        // appears as 65536.
        if (!descriptor->constraint.range)
            out << "r;<null>";
        else
            out << "r;" << descriptor->constraint.range->min << QChar(0x2026)
                << descriptor->constraint.range->max << '(' << descriptor->constraint.range->quant << ')';
        break;
    case SANE_CONSTRAINT_WORD_LIST:
        if (!descriptor->constraint.word_list) {
            out << "w;<null>";
        } else if (descriptor->constraint.word_list[0] <= 0) {
            out << "w;<empty>";
        } else {
            out << "w;";
            for (int i = 1; i <= descriptor->constraint.word_list[0]; ++i)
                out << (i > 1 ? "," : "") << descriptor->constraint.word_list[i];
        }
        break;
    case SANE_CONSTRAINT_STRING_LIST:
        if (!descriptor->constraint.string_list) {
            out << "s;<null>";
        } else if (!descriptor->constraint.string_list[0]) {
            out << "s;<empty>";
        } else {
            out << "s;";
            for (const SANE_String_Const* item = descriptor->constraint.string_list; *item; ++item) {
                if (item != descriptor->constraint.string_list)
                    out << ',';
                writeQuoted(out, *item);
            }
        }
        break;
    default:
        out << "?(" << constraintType << ')';
        break;
    }
    out << "}}";
    out.flush();
    return text;
}

// ---------------------------------------------------------------------------------------------
// DeviceOptionPrivate

DeviceOptionPrivate::DeviceOptionPrivate(DevicePrivate* owner, int index)
    : owner(owner)
    , index(index)
    , q(this)
{ }

const QString& DeviceOptionPrivate::debugPrefix() const { return owner->debugPrefix; }

// Asks the owner each time instead of keeping a copy, so that an option does not hold on to a
// handle from an earlier open.
SANE_Handle DeviceOptionPrivate::handle() const { return owner->handle; }

// Reading needs SANE_CAP_SOFT_DETECT and an active option. reloadValue() treats an option that
// fails this as having an empty value, not as an error.
bool DeviceOptionPrivate::hasReadableValue() const
{
    if (type == DeviceOption::Button || type == DeviceOption::Group || type == DeviceOption::Invalid)
        return false;
    return (capabilities & SANE_CAP_SOFT_DETECT) && !(capabilities & SANE_CAP_INACTIVE);
}

// Compares the object and not just the index: after a close and a new open, the same slot may hold
// a different option, and this one must then count as gone.
bool DeviceOptionPrivate::isInTable() const
{
    return size_t(index) < owner->options.size() && owner->options[size_t(index)].get() == this;
}

// Gives a second owner for this option. A caller holds it in a local variable while signals run,
// because a slot may close the device and clear the table. The result is null when the option has
// already left the table.
std::shared_ptr<DeviceOptionPrivate> DeviceOptionPrivate::keepAlive() const
{
    return isInTable() ? owner->options[size_t(index)] : nullptr;
}

// The device's signal goes out first, then the option's own. A slot of the first may close the
// device, so the second is sent only if this option is still in the table.
void DeviceOptionPrivate::announceChange(bool withDebugLine)
{
    if (withDebugLine)
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
            << "option #" << index << " changed: " << optionText();
    // Without this reference, a close from a slot could destroy the object between the two
    // signals, and the isInTable() call below would run on freed memory.
    const auto self = keepAlive();
    Q_EMIT owner->q->optionChanged(index);
    if (isInTable())
        Q_EMIT q.changed();
}

// Has the same order and the same protection against a close from a slot as announceChange().
void DeviceOptionPrivate::announceValueChange()
{
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
        << "option #" << index << " value changed: " << valueText();
    const auto self = keepAlive();
    Q_EMIT owner->q->optionValueChanged(index);
    if (isInTable())
        Q_EMIT q.valueChanged();
}

// Fetches the descriptor, checks it completely and only then copies it. A rejected descriptor
// therefore leaves the earlier fields and value as they were, with the reason in errorString. On
// success, changed tells whether anything differs from the copy held before.
bool DeviceOptionPrivate::reloadDescriptor(bool* changed)
{
    errorString.clear();
    *changed = false;

    const SANE_Option_Descriptor* next = sane_get_option_descriptor(handle(), index);
    if (!next) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
            << "failed to reload option #" << index << ": failed to get option descriptor";
        errorString = ki18n("Invalid option descriptor").toString();
        return false;
    }
    // A moved descriptor is logged but accepted: the fields are copied again from the new address
    // below, so nothing depends on the old one.
    if (descriptor && descriptor != next) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
            << "option #" << index
            << " descriptor address changed, which is not in accordance with SANE "
               "documentation (old address: "
            << static_cast<const void*>(descriptor) << "; new address: " << static_cast<const void*>(next)
            << ") (ignored)";
    }

    // The first failing check gives the reason. Passing them all is what lets optionTypeOf() and
    // constraintOf() below work without checks of their own: the type is known, the size fits it,
    // and the constraint's pointer is set and its list bounded.
    const char* reason = nullptr;
    if (unsigned(rawSaneValue(next->type)) > SANE_TYPE_GROUP)
        reason = ": option descriptor contains invalid type";
    else if (unsigned(rawSaneValue(next->unit)) > SANE_UNIT_MICROSECOND)
        reason = ": option descriptor contains invalid unit";
    else if (!hasValidSize(*next))
        reason = ": option descriptor contains invalid size";
    else if (next->size > maxOptionSize && next->type != SANE_TYPE_BUTTON && next->type != SANE_TYPE_GROUP)
        reason = ": option descriptor contains a size larger than any option has";
    else if (unsigned(rawSaneValue(next->constraint_type)) > SANE_CONSTRAINT_STRING_LIST)
        reason = ": option descriptor contains invalid constraint type";
    else if ((next->constraint_type == SANE_CONSTRAINT_RANGE && !next->constraint.range)
        || (next->constraint_type == SANE_CONSTRAINT_WORD_LIST && !next->constraint.word_list)
        || (next->constraint_type == SANE_CONSTRAINT_STRING_LIST && !next->constraint.string_list))
        reason = ": option descriptor not contain expected constraint";
    else if (!hasPlausibleConstraintLength(*next))
        reason = ": option descriptor contains a constraint list longer than any device has";
    if (reason) {
        // The text of a descriptor with a huge list would be huge itself.
        if (hasPlausibleConstraintLength(*next))
            VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
                << "option #" << index << " descriptor: " << saneDescriptorText(next);
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix()) << "failed to reload option #" << index << reason;
        if (next->size > maxOptionSize)
            errorString = ki18n("Invalid option descriptor: a size of %1 bytes, larger than any option has")
                              .subs(QString::number(next->size))
                              .toString();
        else
            errorString = ki18n("Invalid option descriptor").toString();
        return false;
    }

    // Nothing below can fail, so the stored fields change together or not at all.
    descriptor = next;
    copyText(name, next->name, changed);
    copyText(title, next->title, changed);
    copyText(description, next->desc, changed);

    const int newType = optionTypeOf(*next);
    // Buttons and groups are stored with size 0 whatever the backend says, and the comparison uses
    // that stored form. A changing size on a button is thus not reported as a change.
    const int newSize = (newType == DeviceOption::Button || newType == DeviceOption::Group) ? 0 : next->size;
    if (newType != type || next->unit != unit || newSize != size || unsigned(next->cap) != capabilities)
        *changed = true;
    type = newType;
    unit = next->unit;
    size = newSize;
    capabilities = unsigned(next->cap);

    // The old constraint is a copy, so a list that the backend rewrote in place, at the same
    // address, is still noticed.
    DeviceOption::Constraint newConstraint(constraintOf(*next));
    if (!(newConstraint == constraint))
        *changed = true;
    constraint = newConstraint;

    // The cached words belong to the old descriptor. If an option turned from Int to Fixed, its
    // size would stay the same and the old integer would be read as a fixed-point number. An empty
    // value also makes the next successful reloadValue() of a readable option report a change.
    if (*changed)
        value.clear();
    return true;
}

// Reads into a separate buffer and compares it with the cached value, so a failed read leaves the
// cache untouched. It emits nothing; the callers announce the change.
bool DeviceOptionPrivate::reloadValue(bool* changed)
{
    errorString.clear();
    *changed = false;

    // Having no readable value counts as success. It is a change only if a value was cached
    // before, for example when the option has just become inactive.
    if (!hasReadableValue()) {
        *changed = !value.isEmpty();
        value.clear();
        return true;
    }

    // A boolean of size 0 is still read into one whole word: the backend writes a SANE_Bool.
    const int words = qMax(1, wordsForSize(size));
    OptionValueBuffer buffer(words);
    // A backend may fill just part of the buffer, as with a short string in a long option. Zeroing
    // gives the rest a fixed content; otherwise leftover memory could look like a changed value.
    std::memset(buffer.data(), 0, size_t(words) * sizeof(SANE_Word));
    const int status
        = rawSaneValue(sane_control_option(handle(), index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr));
    if (status != SANE_STATUS_GOOD) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
            << "failed to reload option #" << index
            << " value: call 'sane_control_option' with 'SANE_ACTION_GET_VALUE' failed "
               "with status: "
            << SaneStatusName { status };
        errorString = ki18n("Failed to get option value").toString();
        return false;
    }

    // Only the bytes that belong to the option are compared, not the padding of the last word. A
    // boolean of size 0 is compared as one whole word, matching the read above.
    const size_t bytes = size > 0 ? size_t(size) : sizeof(SANE_Word);
    if (value.size() == words) {
        if (std::memcmp(value.data(), buffer.data(), bytes) != 0) {
            *changed = true;
            std::memcpy(value.data(), buffer.data(), bytes);
        }
    } else {
        *changed = true;
        value = buffer;
    }
    return true;
}

// Converts newValue to the option's type and writes it with one SANE call. An invalid QVariant
// presses a button or, on another option that supports it, requests the automatic value. The
// cached value is not updated here: setValue() reads it back, since the backend may have adjusted
// it. The caller must have made sure that no scan is running.
bool DeviceOptionPrivate::writeValue(const QVariant& newValue, SANE_Int* info)
{
    // A group, an invalidated option or one without room for a value has nothing to write.
    if (size < 1 && type != DeviceOption::Button) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
            << "failed to set option #" << index << " value: the option holds no value";
        errorString = ki18n("The option holds no value that could be set").toString();
        return false;
    }

    errorString.clear();
    *info = 0;
    // A button has size 0 but still gets a buffer of one word, so the SANE call receives a valid
    // pointer.
    const int words = qMax(1, wordsForSize(size));
    OptionValueBuffer buffer(words);
    std::memset(buffer.data(), 0, size_t(words) * sizeof(SANE_Word));

    SANE_Action action = SANE_ACTION_SET_VALUE;
    bool converted = true;
    if (!newValue.isValid()) {
        if (type == DeviceOption::Button) {
            VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
                << "(trying to press button" << ellipsis() << ")";
        } else if (capabilities & SANE_CAP_AUTOMATIC) {
            action = SANE_ACTION_SET_AUTO;
            VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
                << "(trying to set auto value" << ellipsis() << ")";
        } else {
            VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
                << "failed to set option #" << index << " value: invalid value";
            errorString = ki18n("Invalid value").toString();
            return false;
        }
    } else {
        bool ok = false;
        switch (type) {
        case DeviceOption::Bool:
            buffer[0] = newValue.toBool() ? SANE_TRUE : SANE_FALSE;
            break;
        case DeviceOption::Int:
            buffer[0] = newValue.toInt(&ok);
            converted = ok;
            break;
        case DeviceOption::Fixed:
            // The left side runs first and sets ok, so ok must stay on the right of the &&.
            converted = doubleToFixed(newValue.toDouble(&ok), &buffer[0]) && ok;
            break;
        case DeviceOption::IntList: {
            // Text such as "1; 2; 3" converts through the registered list converters.
            const QList<int> list = newValue.value<QList<int>>();
            // The list must have exactly as many elements as the option: with four-byte words,
            // size 12 takes three, and two or four are refused. A value that does not convert to a
            // list gives an empty one and fails here as well.
            converted = list.size() == wordsForSize(size);
            for (int i = 0; converted && i < list.size(); ++i)
                buffer[i] = list.at(i);
            break;
        }
        case DeviceOption::FixedList: {
            const QList<double> list = newValue.value<QList<double>>();
            converted = list.size() == wordsForSize(size);
            // Stops at the first element that cannot be represented; nothing has been sent to the
            // device at that point.
            for (int i = 0; converted && i < list.size(); ++i)
                converted = doubleToFixed(list.at(i), &buffer[i]);
            break;
        }
        case DeviceOption::String: {
            const QByteArray bytes = newValue.toString().toUtf8();
            // The size includes the terminating zero, hence the strict comparison: an option of
            // size 8 takes at most 7 bytes. UTF-8 bytes count, not characters, so "é" uses two.
            // The copy below takes one byte more to include the zero.
            converted = bytes.size() < size;
            if (converted)
                std::memcpy(buffer.data(), bytes.constData(), size_t(bytes.size()) + 1);
            break;
        }
        // A button given an actual value ends here: it is pressed by an invalid QVariant and
        // accepts nothing else.
        default:
            converted = false;
            break;
        }
    }
    if (!converted) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
            << "failed to set option #" << index << " value: failed to convert value to required type";
        errorString = ki18n("Invalid value").toString();
        return false;
    }

    const int status = rawSaneValue(sane_control_option(handle(), index, action, buffer.data(), info));
    if (status != SANE_STATUS_GOOD) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
            << "failed to set option #" << index << " value: call 'sane_control_option' with '"
            << (action == SANE_ACTION_SET_AUTO ? "SANE_ACTION_SET_AUTO" : "SANE_ACTION_SET_VALUE")
            << "' failed with status: " << SaneStatusName { status };
        errorString = ki18n("Failed to set option value").toString();
        *info = 0;
        return false;
    }
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix()) << "option #" << index << " value is set";
    if (type == DeviceOption::Button)
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix()) << "(button pressed)";
    else if (action == SANE_ACTION_SET_AUTO)
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix()) << "(auto value set)";
    return true;
}

// Writes the value, then brings the cached state up to date and announces what changed. False does
// not prove that the device kept its old value: the write may have succeeded and the reading
// afterwards failed.
bool DeviceOptionPrivate::setValue(const QVariant& newValue, bool* inexact)
{
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
        << "trying to set option #" << index << " value to '" << newValue << "'" << ellipsis();
    bool ignored = false;
    // Lets the rest of the method write through the pointer without testing it for null each time.
    if (!inexact)
        inexact = &ignored;
    *inexact = false;

    // Must come before any SANE call, because the worker thread is using the handle. This also
    // covers a scan that was given up but is still stuck in the backend.
    if (owner->isScanning()) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix())
            << "failed to set option #" << index << " value: device is scanning";
        errorString = optionsWhileScanningText();
        return false;
    }

    SANE_Int info = 0;
    if (!writeValue(newValue, &info))
        return false;
    *inexact = (info & SANE_INFO_INEXACT) != 0;

    // Observers of the signals below may close the device, which frees the option table; this
    // option has to outlive the rest of the call.
    const auto self = keepAlive();
    // Without a reload request only this option is read again, which picks up rounding: if 301 was
    // asked for and the device took 300, the cache now holds 300 and inexact is set. A button has
    // no value that could differ, so its press is announced regardless.
    if (!(info & SANE_INFO_RELOAD_OPTIONS)) {
        bool changed = false;
        const bool ok = reloadValue(&changed);
        if (ok && (changed || type == DeviceOption::Button))
            announceValueChange();
        return ok;
    }

    // The device may have rearranged other options; this one keeps its index.
    const int forcedIndex = type == DeviceOption::Button ? index : -1;
    // Handles the notifications itself, as the first argument asks. The forced index is needed
    // because a pressed button has no value whose change the reload could detect.
    const bool ok = owner->reloadAllOptions(true, forcedIndex);
    if (!ok) {
        *inexact = false;
        Q_EMIT owner->q->reloadOptionsFailed();
    }
    return ok;
}

// Puts the option into its invalid state. The descriptor pointer refers to the backend's memory
// and must not be followed after a close. Type Invalid and size 0 make hasReadableValue() return
// false and writeValue() refuse. The index, the owner and the last error text stay.
void DeviceOptionPrivate::reset()
{
    descriptor = nullptr;
    name.clear();
    title.clear();
    description.clear();
    type = DeviceOption::Invalid;
    unit = DeviceOption::None;
    size = 0;
    capabilities = 0;
    constraint = DeviceOption::Constraint();
    value.clear();
}

// Decodes the cached words by type without asking the device. An empty cache, as for a button, a
// group or an inactive option, gives an invalid QVariant.
QVariant DeviceOptionPrivate::valueVariant() const
{
    if (value.isEmpty())
        return {};
    switch (type) {
    case DeviceOption::Bool:
        // Any word other than SANE_FALSE counts as true, not just SANE_TRUE.
        return value[0] != SANE_FALSE;
    case DeviceOption::Int:
        return int(value[0]);
    case DeviceOption::IntList: {
        QList<int> list;
        list.reserve(value.size());
        for (SANE_Word word : value)
            list.append(word);
        return QVariant::fromValue(list);
    }
    case DeviceOption::Fixed:
        // SANE fixed-point numbers have 16 fractional bits: the word 98304 is 1.5.
        return fixedToDouble(value[0]);
    case DeviceOption::FixedList: {
        QList<double> list;
        list.reserve(value.size());
        for (SANE_Word word : value)
            list.append(fixedToDouble(word));
        return QVariant::fromValue(list);
    }
    case DeviceOption::String: {
        const char* bytes = reinterpret_cast<const char*>(value.constData());
        // The backend may have left out the terminating zero. The search for it therefore stops at
        // the option's size, and at the end of the cached words should they be shorter.
        const int capacity = qMin(size, value.size() * int(sizeof(SANE_Word)));
        return QString::fromUtf8(bytes, int(qstrnlen(bytes, uint(capacity))));
    }
    default:
        return {};
    }
}

// Arrays of a whole gamma table and more: a debug line shows their start and their length.
constexpr int shownElements = 64;

// Text of the cached value for debug lines, with {} for no value. Long arrays are cut, so the
// result is not meant to be read back.
QString DeviceOptionPrivate::valueText() const
{
    const auto listText = [this](bool fixed) {
        QStringList pieces;
        for (int i = 0; i < qMin(int(value.size()), shownElements); ++i)
            pieces.append(fixed ? QString::number(fixedToDouble(value[i])) : QString::number(value[i]));
        // A table of 256 entries shows its first 64, followed by "… (256 elements)" as the last
        // piece.
        if (value.size() > shownElements)
            pieces.append(QStringLiteral("\u2026 (%1 elements)").arg(value.size()));
        return QLatin1Char('[') + pieces.join(QLatin1Char(',')) + QLatin1Char(']');
    };
    if (value.isEmpty())
        return QStringLiteral("{}");
    // Lists are formatted straight from the cached words. Going through valueVariant() would first
    // copy a whole table of which only the start is shown.
    switch (type) {
    case DeviceOption::IntList:
        return listText(false);
    case DeviceOption::FixedList:
        return listText(true);
    default:
        break;
    }
    const QVariant v = valueVariant();
    if (!v.isValid())
        return QStringLiteral("{}");
    switch (type) {
    case DeviceOption::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case DeviceOption::Int:
        return QString::number(v.toInt());
    case DeviceOption::Fixed:
        return QString::number(v.toDouble());
    case DeviceOption::String:
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    default:
        return {};
    }
}

// Prints what the backend's descriptor holds now, not the copied fields, and so needs the device
// to be open. After reset() it prints <null>.
QString DeviceOptionPrivate::descriptorText() const { return saneDescriptorText(descriptor); }

QString DeviceOptionPrivate::optionText() const
{
    return descriptorText() + QLatin1String(" = ") + valueText();
}

// ---------------------------------------------------------------------------------------------
// DeviceOption

DeviceOption::DeviceOption(DeviceOptionPrivate* d)
    : QObject(nullptr)
    , d(d)
{ }

DeviceOption::~DeviceOption() = default;

Device* DeviceOption::device() { return d->owner->q; }

const Device* DeviceOption::device() const { return d->owner->q; }

int DeviceOption::index() const { return d->index; }

QString DeviceOption::name() const { return textOf(d->name); }

QString DeviceOption::title() const { return textOf(d->title); }

QString DeviceOption::description() const { return textOf(d->description); }

int DeviceOption::type() const { return d->type; }

int DeviceOption::unit() const { return d->unit; }

// The stored size, which is 0 for buttons and groups whatever their descriptor says.
int DeviceOption::sizeInBytes() const { return d->size; }

bool DeviceOption::isActive() const { return !(d->capabilities & SANE_CAP_INACTIVE); }

bool DeviceOption::isSettable() const { return d->capabilities & SANE_CAP_SOFT_SELECT; }

bool DeviceOption::isHardwareSettable() const { return d->capabilities & SANE_CAP_HARD_SELECT; }

// Software can read the value, but neither software nor a control on the device sets it. An option
// with SANE_CAP_HARD_SELECT is thus not read-only, although setValue() is not the way to change
// it.
bool DeviceOption::isReadOnly() const
{
    return !isSettable() && !isHardwareSettable() && (d->capabilities & SANE_CAP_SOFT_DETECT);
}

bool DeviceOption::isEmulated() const { return d->capabilities & SANE_CAP_EMULATED; }

bool DeviceOption::hasAutoValueMode() const { return d->capabilities & SANE_CAP_AUTOMATIC; }

bool DeviceOption::isAdvanced() const { return d->capabilities & SANE_CAP_ADVANCED; }

const DeviceOption::Constraint& DeviceOption::constraint() const { return d->constraint; }

// Returns the cached value, as of the last successful read, without calling the device.
QVariant DeviceOption::value() const { return d->valueVariant(); }

QString DeviceOption::errorString() const { return d->errorString; }

bool DeviceOption::setValue(const QVariant& value, bool* inexact) { return d->setValue(value, inexact); }

// The invalid QVariant stands for "automatic" in writeValue(). An option without
// SANE_CAP_AUTOMATIC fails with "Invalid value", and a button is pressed instead.
bool DeviceOption::setAutoValue() { return d->setValue(QVariant(), nullptr); }

// The same call as setAutoValue(): SANE presses a button by the write without a value.
bool DeviceOption::pressButton() { return d->setValue(QVariant(), nullptr); }

// Reads this one option again, for values that change on the device itself. A signal goes out only
// if the value differs from the cached one; on failure errorString() has the reason.
bool DeviceOption::reloadValue()
{
    // The backend's reader owns the device while it scans.
    if (d->owner->isScanning()) {
        VELOR_DEBUG(VelorScan::deviceLog, d->debugPrefix())
            << "failed to reload option #" << d->index << " value: device is scanning";
        d->errorString = optionsWhileScanningText();
        return false;
    }
    bool changed = false;
    if (!d->reloadValue(&changed))
        return false;
    // Nothing may use this object after the call: a slot may have closed the device, and the
    // reference that kept the option alive ends when announceValueChange() returns.
    if (changed)
        d->announceValueChange();
    return true;
}

} // namespace VelorScan
