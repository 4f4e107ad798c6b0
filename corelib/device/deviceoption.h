// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICEOPTION_H
#define VELORSCAN_DEVICEOPTION_H

#include <VelorScan/velorscancore_export.h>

#include <QDebug>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

namespace VelorScan {

class Device;
class DeviceOptionPrivate;

/// A SANE range constraint with its raw words; fixed means the words are SANE_Fixed.
struct VELORSCANCORE_EXPORT DeviceOptionConstraintRange
{
    bool fixed = false;
    int min = 0;
    int max = 0;
    int quant = 0;

    friend bool operator==(const DeviceOptionConstraintRange& a, const DeviceOptionConstraintRange& b)
    {
        return a.fixed == b.fixed && a.min == b.min && a.max == b.max && a.quant == b.quant;
    }
    friend bool operator!=(const DeviceOptionConstraintRange& a, const DeviceOptionConstraintRange& b)
    {
        return !(a == b);
    }
    // QVariant comparison needs an ordering; constraints have none.
    friend bool operator<(const DeviceOptionConstraintRange&, const DeviceOptionConstraintRange&)
    {
        return false;
    }
};

/// A SANE word-list constraint with its raw words in the device's order.
struct VELORSCANCORE_EXPORT DeviceOptionConstraintWordList
{
    bool fixed = false;
    QVector<int> words;

    friend bool operator==(const DeviceOptionConstraintWordList& a, const DeviceOptionConstraintWordList& b)
    {
        return a.fixed == b.fixed && a.words == b.words;
    }
    friend bool operator!=(const DeviceOptionConstraintWordList& a, const DeviceOptionConstraintWordList& b)
    {
        return !(a == b);
    }
    friend bool operator<(const DeviceOptionConstraintWordList&, const DeviceOptionConstraintWordList&)
    {
        return false;
    }
};

/**
 * One option of an open Device. Options are owned by their device: a pointer stays valid
 * until the device is closed, reopened or destroyed. All operations belong to the device's
 * thread. Failures return false and leave a translated text in errorString().
 */
class VELORSCANCORE_EXPORT DeviceOption : public QObject
{
    Q_OBJECT

public:
    enum Type {
        Invalid = -1,
        Bool = 0,
        Int = 1,
        IntList = 2,
        Fixed = 3,
        FixedList = 4,
        String = 5,
        Button = 6,
        Group = 7,
    };
    Q_ENUM(Type)

    enum Unit {
        None = 0,
        Pixel = 1,
        Bit = 2,
        Millimeter = 3,
        Dpi = 4,
        Percent = 5,
        Microsecond = 6,
    };
    Q_ENUM(Unit)

    /// The allowed values: nothing, a range, a word list or a list of strings.
    class VELORSCANCORE_EXPORT Constraint
    {
    public:
        Constraint() = default;
        explicit Constraint(const QVariant& value)
            : m_value(value)
        { }

        bool isEmpty() const;
        bool isRange() const;
        /// Range bounds as double for fixed ranges, else int; invalid for other constraints.
        QVariant min() const;
        QVariant max() const;
        QVariant step() const;
        int count() const;
        /// The i-th allowed value; invalid outside 0..count()-1.
        QVariant at(int i) const;
        const QVariant& variant() const { return m_value; }

        friend VELORSCANCORE_EXPORT bool operator==(const Constraint& a, const Constraint& b);
        friend bool operator!=(const Constraint& a, const Constraint& b) { return !(a == b); }

    private:
        QVariant m_value;
    };

    ~DeviceOption() override;

    Device* device();
    const Device* device() const;
    int index() const;
    QString name() const;
    QString title() const;
    QString description() const;
    int type() const;
    int unit() const;
    int sizeInBytes() const;

    bool isActive() const;
    bool isSettable() const;
    bool isHardwareSettable() const;
    bool isReadOnly() const;
    bool isEmulated() const;
    bool hasAutoValueMode() const;
    bool isAdvanced() const;

    const Constraint& constraint() const;

    /// The cached value: bool, int, QList<int>, double, QList<double> or QString by type();
    /// invalid when the option has no value.
    QVariant value() const;
    QString errorString() const;

    /// Writes a value through SANE; an invalid QVariant asks for the automatic value (or
    /// presses a button). Lists also accept their text form "1; 2; 3".
    bool setValue(const QVariant& value, bool* inexact = nullptr);
    bool setAutoValue();
    bool pressButton();
    /// Re-reads the value; emits valueChanged() when it differs.
    bool reloadValue();

Q_SIGNALS:
    /// The descriptor changed, or the option was invalidated.
    void changed();
    void valueChanged();

private:
    friend class DeviceOptionPrivate;
    explicit DeviceOption(DeviceOptionPrivate* d);
    Q_DISABLE_COPY(DeviceOption)
    DeviceOptionPrivate* const d;
};

} // namespace VelorScan

VELORSCANCORE_EXPORT QDebug operator<<(QDebug debug, const VelorScan::DeviceOption::Constraint& constraint);

Q_DECLARE_METATYPE(VelorScan::DeviceOptionConstraintRange)
Q_DECLARE_METATYPE(VelorScan::DeviceOptionConstraintWordList)

#endif
