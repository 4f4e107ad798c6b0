// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/debug_p.h"
#include "runtime/sanefixed_p.h"
#include "runtime/startup_p.h"
#include <VelorScan/deviceoption.h>

#include <QStringList>

#include <cstdlib>

namespace VelorScan {

namespace {

// Reads the limits a device sets on an option's value, kept in one QVariant that holds nothing, a
// range, a word list or a string list. The stored type picks the branch: the bounds and the step
// exist for a range, while count() and at() let a range be walked like a list. at() relies on
// count() for its bounds check. Raw words leave through wordValue() as double or int, and equality
// and debug output tell the same kinds apart.
QVariant wordValue(bool fixed, qint64 word)
{
    if (fixed)
        return fixedToDouble(word);
    return int(word);
}

// A quant of 0, which in SANE means no quantization, or below becomes a step of one raw word, so
// that count() does not divide by zero. For a fixed range that is 1/65536: from 0 to 1.0 it counts
// 65537 entries.
qint64 rangeStep(const DeviceOptionConstraintRange& range) { return range.quant >= 1 ? range.quant : 1; }

} // namespace

void registerDeviceOptionMetaTypes()
{
    if (!QMetaType::type("VelorScan::DeviceOptionConstraintRange")) {
        qRegisterMetaType<DeviceOptionConstraintRange>("VelorScan::DeviceOptionConstraintRange");
        // With a comparator, QVariant's own == compares these structs by content. A name that is
        // already known skips both calls.
        QMetaType::registerEqualsComparator<DeviceOptionConstraintRange>();
    }
    if (!QMetaType::type("VelorScan::DeviceOptionConstraintWordList")) {
        qRegisterMetaType<DeviceOptionConstraintWordList>("VelorScan::DeviceOptionConstraintWordList");
        QMetaType::registerEqualsComparator<DeviceOptionConstraintWordList>();
    }
}

// A word list or string list without entries is not empty in this sense, though its count() is 0.
bool DeviceOption::Constraint::isEmpty() const { return !m_value.isValid(); }

bool DeviceOption::Constraint::isRange() const
{
    return m_value.userType() == qMetaTypeId<DeviceOptionConstraintRange>();
}

QVariant DeviceOption::Constraint::min() const
{
    if (!isRange())
        return {};
    const auto range = m_value.value<DeviceOptionConstraintRange>();
    return wordValue(range.fixed, range.min);
}

QVariant DeviceOption::Constraint::max() const
{
    if (!isRange())
        return {};
    const auto range = m_value.value<DeviceOptionConstraintRange>();
    return wordValue(range.fixed, range.max);
}

QVariant DeviceOption::Constraint::step() const
{
    if (!isRange())
        return {};
    const auto range = m_value.value<DeviceOptionConstraintRange>();
    // The quant goes out as stored: a range without quantization reports 0 here, while count() and
    // at() advance by one raw word.
    return wordValue(range.fixed, range.quant);
}

int DeviceOption::Constraint::count() const
{
    if (isEmpty())
        return 0;
    if (isRange()) {
        const auto range = m_value.value<DeviceOptionConstraintRange>();
        // 64-bit arithmetic: a range over all SANE words must not overflow.
        const qint64 span = std::llabs(qint64(range.max) - qint64(range.min));
        // From 0 to 10 with quant 3 there are 10 / 3 + 1 = 4 entries: 0, 3, 6 and 9. All 32-bit
        // words in steps of 1 would make 4294967296 entries, so the result is capped at the
        // largest int.
        return int(qMin<qint64>(span / rangeStep(range) + 1, std::numeric_limits<int>::max()));
    }
    if (m_value.userType() == qMetaTypeId<DeviceOptionConstraintWordList>())
        return m_value.value<DeviceOptionConstraintWordList>().words.size();
    if (m_value.userType() == QMetaType::QStringList)
        return m_value.toStringList().size();
    return 0;
}

QVariant DeviceOption::Constraint::at(int i) const
{
    if (i < 0 || i >= count())
        return {};
    if (isRange()) {
        const auto range = m_value.value<DeviceOptionConstraintRange>();
        // The product is formed in 64 bits, since a high index times a large step can exceed 32
        // bits.
        const qint64 v = qint64(range.min) + qint64(i) * rangeStep(range);
        if (v > range.max)
            return {};
        return wordValue(range.fixed, v);
    }
    if (m_value.userType() == qMetaTypeId<DeviceOptionConstraintWordList>()) {
        const auto list = m_value.value<DeviceOptionConstraintWordList>();
        return wordValue(list.fixed, list.words.at(i));
    }
    // Only a string list gets here: count() is 0 for an empty constraint or an unknown type, so no
    // index passes the check above.
    return m_value.toStringList().at(i);
}

bool operator==(const DeviceOption::Constraint& a, const DeviceOption::Constraint& b)
{
    const QVariant& x = a.variant();
    const QVariant& y = b.variant();
    // Without this test QVariant could convert one side and find two different kinds equal.
    if (x.userType() != y.userType())
        return false;
    // Compared by value directly, so that equality holds before the comparators are registered.
    if (x.userType() == qMetaTypeId<DeviceOptionConstraintRange>())
        return x.value<DeviceOptionConstraintRange>() == y.value<DeviceOptionConstraintRange>();
    if (x.userType() == qMetaTypeId<DeviceOptionConstraintWordList>())
        return x.value<DeviceOptionConstraintWordList>() == y.value<DeviceOptionConstraintWordList>();
    return x == y;
}

} // namespace VelorScan

QDebug operator<<(QDebug debug, const VelorScan::DeviceOption::Constraint& constraint)
{
    using namespace VelorScan;
    // Gives the caller's stream its spacing and quoting back, which the next line changes.
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "{";
    const QVariant& v = constraint.variant();
    if (constraint.isRange()) {
        const auto range = v.value<DeviceOptionConstraintRange>();
        if (range.fixed)
            debug << fixedToDouble(range.min) << ellipsis() << fixedToDouble(range.max) << "("
                  << fixedToDouble(range.quant) << ")";
        else
            debug << range.min << ellipsis() << range.max << "(" << range.quant << ")";
    } else if (v.userType() == qMetaTypeId<DeviceOptionConstraintWordList>()) {
        const auto list = v.value<DeviceOptionConstraintWordList>();
        debug << "[";
        for (int i = 0; i < list.words.size(); ++i) {
            if (i > 0)
                debug << ",";
            if (list.fixed)
                debug << fixedToDouble(list.words.at(i));
            else
                debug << list.words.at(i);
        }
        debug << "]";
    } else if (v.userType() == QMetaType::QStringList) {
        const QStringList strings = v.toStringList();
        debug << "[";
        for (int i = 0; i < strings.size(); ++i) {
            if (i > 0)
                debug << ",";
            // Quotes keep an entry that contains a comma apart from the separators.
            debug.quote() << strings.at(i);
            debug.noquote();
        }
        debug << "]";
    }
    debug << "}";
    return debug;
}
