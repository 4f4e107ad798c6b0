// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICEOPTION_P_H
#define VELORSCAN_DEVICEOPTION_P_H

#include <VelorScan/deviceoption.h>

#include <sane/sane.h>

#include <QByteArray>
#include <QVarLengthArray>

#include <memory>

namespace VelorScan {

class DevicePrivate;

/// SANE words of one option value; most values fit inline.
using OptionValueBuffer = QVarLengthArray<SANE_Word, 16>;

class DeviceOptionPrivate
{
public:
    DeviceOptionPrivate(DevicePrivate* owner, int index);

    /// Fetches and validates the descriptor; changed tells whether anything differs from before.
    bool reloadDescriptor(bool* changed);
    /// Reads the value (or clears it when the option has no readable value).
    bool reloadValue(bool* changed);
    /// setValue: scanning guard, write, then read back or reload all options as SANE asks.
    bool setValue(const QVariant& value, bool* inexact);
    bool writeValue(const QVariant& value, SANE_Int* info);
    /// Back to the invalid state; errorString is kept.
    void reset();

    bool hasReadableValue() const;
    /// Whether the device's option table still holds this option (an observer may close the
    /// device from a signal; the table then no longer holds it).
    bool isInTable() const;
    /// Shared ownership of this option, so that it outlives a close done by an observer.
    std::shared_ptr<DeviceOptionPrivate> keepAlive() const;
    /// Reports a changed descriptor (optionChanged, then changed()) or a changed value
    /// (optionValueChanged, then valueChanged()); the option's own signal only while the device
    /// still holds the option, since an observer of the device's signal may close it.
    void announceChange(bool withDebugLine);
    void announceValueChange();
    QVariant valueVariant() const;

    QString descriptorText() const;
    QString valueText() const;
    QString optionText() const;
    const QString& debugPrefix() const;
    SANE_Handle handle() const;

    /// Not owned: the device's private object, whose option table holds this object. The
    /// table shares it with writes in progress (keepAlive()), so that a write outlives an
    /// observer closing the device; owner is then still alive, as the device is.
    DevicePrivate* const owner;
    const int index;
    const SANE_Option_Descriptor* descriptor = nullptr;
    QVarLengthArray<char, 32> name;
    QVarLengthArray<char, 64> title;
    QVarLengthArray<char, 256> description;
    int type = DeviceOption::Invalid;
    int unit = DeviceOption::None;
    int size = 0;
    unsigned capabilities = 0;
    DeviceOption::Constraint constraint;
    OptionValueBuffer value;
    QString errorString;
    /// The public option, a member: it lives exactly as long as this object.
    DeviceOption q;
};

/// Larger than any option value of a real device (a 16-bit gamma table has 256 KiB): a larger
/// size from a backend is not believed.
constexpr int maxOptionSize = 16 * 1024 * 1024;
/// More entries than any word or string list of a real device.
constexpr int maxConstraintEntries = 1 << 20;

/// Word count of a value buffer for an option of sizeInBytes bytes (any int, without overflow).
inline int wordsForSize(int sizeInBytes)
{
    constexpr qint64 word = sizeof(SANE_Word);
    return sizeInBytes > 0 ? int((qint64(sizeInBytes) + word - 1) / word) : 0;
}

/// The error of option writes and reloads refused while the device scans.
QString optionsWhileScanningText();

/// The descriptor as it appears in debug lines.
QString saneDescriptorText(const SANE_Option_Descriptor* descriptor);

} // namespace VelorScan

#endif
