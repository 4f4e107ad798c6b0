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
    bool fixed = false; ///< The words are SANE_Fixed values.
    int min = 0; ///< The smallest allowed word.
    int max = 0; ///< The largest allowed word.
    int quant = 0; ///< The step between allowed words; 0 for any value.

    /// Whether both ranges have the same words.
    friend bool operator==(const DeviceOptionConstraintRange& a, const DeviceOptionConstraintRange& b)
    {
        return a.fixed == b.fixed && a.min == b.min && a.max == b.max && a.quant == b.quant;
    }
    /// Whether the ranges differ in a word.
    friend bool operator!=(const DeviceOptionConstraintRange& a, const DeviceOptionConstraintRange& b)
    {
        return !(a == b);
    }
};

/// A SANE word-list constraint with its raw words in the device's order.
struct VELORSCANCORE_EXPORT DeviceOptionConstraintWordList
{
    bool fixed = false; ///< The words are SANE_Fixed values.
    QVector<int> words; ///< The allowed words.

    /// Whether both lists have the same words in the same order.
    friend bool operator==(const DeviceOptionConstraintWordList& a, const DeviceOptionConstraintWordList& b)
    {
        return a.fixed == b.fixed && a.words == b.words;
    }
    /// Whether the lists differ.
    friend bool operator!=(const DeviceOptionConstraintWordList& a, const DeviceOptionConstraintWordList& b)
    {
        return !(a == b);
    }
};

/**
 * One option of an open Device. Options are owned by their device: a pointer stays valid
 * until the device is closed, reopened or destroyed. All operations belong to the thread of
 * the Device object. Failures return false and leave a translated text in errorString();
 * writes, value reloads and option reloads are refused while the device scans.
 *
 * Values by type(): Bool a bool, Int an int, Fixed a double (SANE's fixed-point numbers have
 * 16 fractional bits: steps of 1/65536, from -32768 to just below 32768), IntList a
 * QList<int>, FixedList a QList<double>, String a QString, Button and Group none. Arrays are
 * written as a list of exactly sizeInBytes() / 4 elements or as their text, the elements in
 * the system locale joined by "; " ("1; 2; 3"). A constraint range of a Fixed option gives
 * doubles, of an Int option ints.
 */
class VELORSCANCORE_EXPORT DeviceOption : public QObject
{
    Q_OBJECT

public:
    /// The SANE value type of an option.
    enum Type {
        Invalid = -1, ///< Not a valid option.
        Bool = 0, ///< A boolean.
        Int = 1, ///< One integer.
        IntList = 2, ///< An array of integers.
        Fixed = 3, ///< One fixed-point number, read as double.
        FixedList = 4, ///< An array of fixed-point numbers, read as doubles.
        String = 5, ///< A string.
        Button = 6, ///< A button without a value, pressed with pressButton().
        Group = 7, ///< The title of the options that follow it.
    };
    Q_ENUM(Type)

    /// The SANE unit of an option's value.
    enum Unit {
        None = 0, ///< No unit.
        Pixel = 1, ///< Pixels.
        Bit = 2, ///< Bits.
        Millimeter = 3, ///< Millimetres.
        Dpi = 4, ///< Dots per inch.
        Percent = 5, ///< Percent.
        Microsecond = 6, ///< Microseconds.
    };
    Q_ENUM(Unit)

    /// The allowed values: nothing, a range, a word list or a list of strings.
    class VELORSCANCORE_EXPORT Constraint
    {
    public:
        /// No constraint: every value of the type is allowed.
        Constraint() = default;
        /// A constraint held in a QVariant: a range, a word list or a string list.
        explicit Constraint(const QVariant& value)
            : m_value(value)
        { }

        /// Whether there is no constraint.
        bool isEmpty() const;
        /// Whether the constraint is a range (min(), max(), step()).
        bool isRange() const;
        /// Range bounds as double for fixed ranges, else int; invalid for other constraints.
        QVariant min() const;
        /// The largest allowed value of a range, as min().
        QVariant max() const;
        /// The step of a range (0 for any value), as min().
        QVariant step() const;
        /// The number of allowed values: of a word or string list, or of a range, (max - min) /
        /// step + 1 in SANE words (step 0 counts every word; at most INT_MAX); 0 without one.
        int count() const;
        /// The i-th allowed value; invalid outside 0..count()-1.
        QVariant at(int i) const;
        /// The constraint as held: DeviceOptionConstraintRange, DeviceOptionConstraintWordList or
        /// QStringList.
        const QVariant& variant() const { return m_value; }

        /// Whether both constraints allow the same values in the same form.
        friend VELORSCANCORE_EXPORT bool operator==(const Constraint& a, const Constraint& b);
        /// Whether the constraints differ.
        friend bool operator!=(const Constraint& a, const Constraint& b) { return !(a == b); }

    private:
        QVariant m_value;
    };

    ~DeviceOption() override;

    /// The device the option belongs to.
    Device* device();
    /// The device the option belongs to.
    const Device* device() const;
    /// The option's number in its device (SANE's option index).
    int index() const;
    /// The option's SANE name, such as "resolution"; empty for groups.
    QString name() const;
    /// The option's title for display.
    QString title() const;
    /// The option's longer description for display.
    QString description() const;
    /// The value type, a Type.
    int type() const;
    /// The unit of the value, a Unit.
    int unit() const;
    /// The size of the value in SANE words or characters, in bytes.
    int sizeInBytes() const;

    /// Whether the option applies in the current settings (SANE: not inactive).
    bool isActive() const;
    /// Whether the option can be set in software.
    bool isSettable() const;
    /// Whether the option is set by a switch or button on the device.
    bool isHardwareSettable() const;
    /// Whether the option can only be read (active but not settable).
    bool isReadOnly() const;
    /// Whether the backend emulates the option in software.
    bool isEmulated() const;
    /// Whether the device can choose the value itself (setAutoValue()).
    bool hasAutoValueMode() const;
    /// Whether the option is meant for advanced users only.
    bool isAdvanced() const;

    /// The allowed values.
    const Constraint& constraint() const;

    /// The cached value: bool, int, QList<int>, double, QList<double> or QString by type();
    /// invalid when the option has no value.
    QVariant value() const;
    /// The translated text of the last failure, such as "Invalid value".
    QString errorString() const;

    /// Writes a value through SANE; an invalid QVariant asks for the automatic value (or
    /// presses a button). Lists also accept their text form "1; 2; 3". Returns true when the
    /// device took the value (inexact, if given, says whether it rounded it), else false with
    /// the reason in errorString().
    bool setValue(const QVariant& value, bool* inexact = nullptr);
    /// Lets the device choose the value; true when it did, else false with errorString().
    bool setAutoValue();
    /// Presses a button option: the same call as setAutoValue(), since SANE presses a button by a
    /// write without a value; true when the device took it, else false with errorString().
    bool pressButton();
    /// Re-reads the value; emits valueChanged() when it differs. False with errorString() when
    /// the device could not be read.
    bool reloadValue();

Q_SIGNALS:
    /// The descriptor changed, or the option was invalidated.
    void changed();
    /// The cached value changed.
    void valueChanged();

private:
    friend class DeviceOptionPrivate;
    // Made by its private object only, so it is not part of the library's table.
    VELORSCANCORE_NO_EXPORT explicit DeviceOption(DeviceOptionPrivate* d);
    Q_DISABLE_COPY(DeviceOption)
    // Not owned: the private object owns this option as its member, and the device's option
    // table (or a write in progress) owns the private object.
    DeviceOptionPrivate* const d;
};

} // namespace VelorScan

/// Writes the constraint in braces: a range as {min…max(step)}, a word or string list as {[a,b]},
/// no constraint as {}.
VELORSCANCORE_EXPORT QDebug operator<<(QDebug debug, const VelorScan::DeviceOption::Constraint& constraint);

Q_DECLARE_METATYPE(VelorScan::DeviceOptionConstraintRange)
Q_DECLARE_METATYPE(VelorScan::DeviceOptionConstraintWordList)

#endif
