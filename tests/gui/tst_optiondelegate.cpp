// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultbackend.h"
#include "optiondelegate.h"
#include <VelorScan/device.h>
#include <VelorScan/deviceoptionmodel.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>

using namespace VelorScan;
using TestSupport::FaultBackend;

namespace {

// Checks the delegate against a backend played from a script: which editor a kind of option gets,
// what the editor shows, and what reaches the option on commit. Each test, and each row of a
// data-driven one, starts with a fresh backend, an opened device and a model over it, built by
// init() in that order and taken down in reverse. The tests find options by name through
// valueIndex(), which returns an index in column 1, and compare editors as the short texts made by
// describe(). The delegate and the parent widget are shared by all tests.
QModelIndex valueIndex(const DeviceOptionModel& model, const QString& name)
{
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex top = model.index(r, 1);
        if (model.option(top)->name() == name)
            return top;
        // Children hang under the column 0 index of their group, while the index handed back lies
        // in column 1. The search goes one level deep and ends with an invalid index when no name
        // matches.
        for (int c = 0; c < model.rowCount(model.index(r, 0)); ++c) {
            const QModelIndex child = model.index(c, 1, model.index(r, 0));
            if (model.option(child)->name() == name)
                return child;
        }
    }
    return QModelIndex();
}

// The editor as text: its class and what it offers.
QString describe(QWidget* editor)
{
    if (!editor)
        return QStringLiteral("none");
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        return QStringLiteral("combo ") + items.join(QLatin1Char(','));
    }
    if (auto* spin = qobject_cast<QSpinBox*>(editor))
        return QStringLiteral("spin %1..%2/%3")
            .arg(spin->minimum())
            .arg(spin->maximum())
            .arg(spin->singleStep());
    // arg() prints a double with at most six significant digits, so a bound a hair below 215.9
    // still reads 215.9.
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor))
        return QStringLiteral("real %1..%2/%3")
            .arg(spin->minimum())
            .arg(spin->maximum())
            .arg(spin->singleStep());
    if (qobject_cast<QCheckBox*>(editor))
        return QStringLiteral("check");
    if (auto* button = qobject_cast<QPushButton*>(editor))
        return QStringLiteral("button ") + button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        return QStringLiteral("line %1").arg(edit->maxLength());
    // An editor of an unexpected kind is named by its class, so the failed comparison tells what
    // was created.
    return QString::fromLatin1(editor->metaObject()->className());
}

// The backend's script, one option per line. The data tables below repeat its ranges, lists and
// starting values, so a change here has to be made there too. The option "stuck" answers writes
// with an I/O error, for the test of refused writes.
const QByteArray options = "option g type GROUP ; title Group\n"
                           "option mode type STRING ; size 16 ; constraint strings Color Gray ; value Gray\n"
                           "option res type INT ; constraint range 50 1200 5 ; value 300\n"
                           "option anyres type INT ; constraint range 1 10 0 ; value 3\n"
                           "option depth type INT ; constraint words 1,8,16 ; value 8\n"
                           "option tlx type FIXED ; unit MM ; constraint range 0 215.9 0.5 ; value 10\n"
                           "option gamma type FIXED ; constraint words 0.5,1,2.25 ; value 1\n"
                           "option preview type BOOL ; value false\n"
                           "option calibrate type BUTTON ; title Calibrate\n"
                           "option label type STRING ; size 16 ; value abc\n"
                           "option table type INT ; size 12 ; value 1,2,3\n"
                           "option count type INT ; value 4\n"
                           "option stuck type INT ; value 4 ; set_status IO_ERROR\n";

} // namespace

class TestOptionDelegate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void editorForKind_data();
    void editorForKind();
    void writesThroughEditor_data();
    void writesThroughEditor();
    void refusedWriteIsReported();
    void buttonPressesOption();
    void displayTexts();

private:
    // Members are destroyed from last to first, so the model goes before its device and the device
    // before its backend even without cleanup().
    std::unique_ptr<FaultBackend> m_backend;
    std::unique_ptr<Device> m_device;
    std::unique_ptr<DeviceOptionModel> m_model;
    OptionDelegate m_delegate;
    QWidget m_parent;
};

// Qt Test skips the test function when init() fails. If the device does not open, m_model stays
// null and no test runs with it.
void TestOptionDelegate::init()
{
    m_backend = std::make_unique<FaultBackend>(options);
    m_device = std::make_unique<Device>(m_backend->deviceName());
    QCOMPARE(m_device->open(), OpenStatus::Ok);
    m_model = std::make_unique<DeviceOptionModel>();
    // The model gets a plain pointer while m_device keeps ownership, so the device has to be
    // replaced only after the model is gone.
    m_model->setDevice(m_device.get());
}

// Users go before what they use: the model refers to the device, and the device was opened on the
// backend.
void TestOptionDelegate::cleanup()
{
    m_model.reset();
    m_device.reset();
    m_backend.reset();
}

void TestOptionDelegate::editorForKind_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("editor");

    QTest::newRow("string list") << "mode"
                                 << "combo Color,Gray";
    QTest::newRow("int range") << "res"
                               << "spin 50..1200/5";
    // The script gives this range a step of 0, which in SANE means no step; the spin box is then
    // expected to move by 1.
    QTest::newRow("int range without step") << "anyres"
                                            << "spin 1..10/1";
    QTest::newRow("int word list") << "depth"
                                   << "combo 1,8,16";
    QTest::newRow("fixed range") << "tlx"
                                 << "real 0..215.9/0.5";
    QTest::newRow("fixed word list") << "gamma"
                                     << "combo 0.5,1,2.25";
    QTest::newRow("bool") << "preview"
                          << "check";
    QTest::newRow("button") << "calibrate"
                            << "button Calibrate";
    // The option's size of 16 bytes includes the terminating NUL, which leaves 15 characters to
    // type.
    QTest::newRow("free string") << "label"
                                 << "line 15";
    // 32767 is QLineEdit's own default, so no length limit is expected for the text form of an
    // array. The 12 bytes of this option are three words of 4 bytes.
    QTest::newRow("int array") << "table"
                               << "line 32767";
    // Without a constraint the spin box has to span the whole 32-bit range of a SANE word.
    QTest::newRow("free int") << "count"
                              << "spin -2147483648..2147483647/1";
    QTest::newRow("group") << "g"
                           << "none";
}

void TestOptionDelegate::editorForKind()
{
    QFETCH(QString, option);
    QFETCH(QString, editor);

    // The group is addressed by its place, the second top-level row, and the other options by
    // name. A new script line ahead of the group would shift that row.
    const QModelIndex index
        = option == QLatin1String("g") ? m_model->index(1, 1) : valueIndex(*m_model, option);
    QVERIFY(index.isValid());
    QWidget* widget = m_delegate.createEditor(&m_parent, QStyleOptionViewItem(), index);
    QCOMPARE(describe(widget), editor);
    // For the group there is no editor, and deleting a null pointer does nothing.
    delete widget;
}

// The editor starts at the option's value and what is chosen in it reaches the device.
void TestOptionDelegate::writesThroughEditor_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("before"); // the editor's value as text
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("after"); // the option's value as text

    // In each row the input differs from the starting value, so a commit that writes nothing fails
    // the last comparison. Numbers also fit their constraint, so no rounding is involved: 600 is
    // 50 + 110 * 5.
    QTest::newRow("string list") << "mode"
                                 << "Gray"
                                 << "Color"
                                 << "Color";
    QTest::newRow("int range") << "res"
                               << "300"
                               << "600"
                               << "600";
    QTest::newRow("int word list") << "depth"
                                   << "8"
                                   << "16"
                                   << "16";
    // 20.5 is 41 steps of 0.5 and has an exact 16.16 fixed-point form, so it comes back with the
    // same text.
    QTest::newRow("fixed range") << "tlx"
                                 << "10"
                                 << "20.5"
                                 << "20.5";
    QTest::newRow("fixed word list") << "gamma"
                                     << "1"
                                     << "2.25"
                                     << "2.25";
    QTest::newRow("bool") << "preview"
                          << "false"
                          << "true"
                          << "true";
    QTest::newRow("free string") << "label"
                                 << "abc"
                                 << "hello"
                                 << "hello";
    QTest::newRow("int array") << "table"
                               << "1; 2; 3"
                               << "4; 5; 6"
                               << "4; 5; 6";
}

// Goes through the steps of an edit in a view: create the editor, fill it from the model, change
// it, commit it. The value is then read back from the option itself rather than from the editor.
void TestOptionDelegate::writesThroughEditor()
{
    QFETCH(QString, option);
    QFETCH(QString, before);
    QFETCH(QString, input);
    QFETCH(QString, after);

    const QModelIndex index = valueIndex(*m_model, option);
    std::unique_ptr<QWidget> editor(m_delegate.createEditor(&m_parent, QStyleOptionViewItem(), index));
    QVERIFY(editor);
    m_delegate.setEditorData(editor.get(), index);
    if (auto* combo = qobject_cast<QComboBox*>(editor.get())) {
        QCOMPARE(combo->currentText(), before);
        // findText() gives -1 for an item the list lacks, which would clear the selection instead
        // of choosing a wrong entry.
        combo->setCurrentIndex(combo->findText(input));
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor.get())) {
        QCOMPARE(QString::number(spin->value()), before);
        spin->setValue(input.toInt());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor.get())) {
        QCOMPARE(QString::number(spin->value()), before);
        spin->setValue(input.toDouble());
    } else if (auto* box = qobject_cast<QCheckBox*>(editor.get())) {
        QCOMPARE(box->isChecked() ? QStringLiteral("true") : QStringLiteral("false"), before);
        box->setChecked(input == QLatin1String("true"));
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor.get())) {
        QCOMPARE(edit->text(), before);
        edit->setText(input);
    }
    // The spy starts just before the commit, so it counts the failures of that step.
    QSignalSpy failures(&m_delegate, &OptionDelegate::writeFailed);
    m_delegate.setModelData(editor.get(), m_model.get(), index);
    QCOMPARE(failures.count(), 0);
    QCOMPARE(m_model->option(index)->value().toString(), after);
}

// The backend refuses the 9 put into the editor. The delegate has to emit one signal whose text
// starts with the option's name, and the option has to keep its 4.
void TestOptionDelegate::refusedWriteIsReported()
{
    const QModelIndex index = valueIndex(*m_model, QStringLiteral("stuck"));
    std::unique_ptr<QWidget> editor(m_delegate.createEditor(&m_parent, QStyleOptionViewItem(), index));
    auto* spin = qobject_cast<QSpinBox*>(editor.get());
    QVERIFY(spin);
    spin->setValue(9);
    QSignalSpy failures(&m_delegate, &OptionDelegate::writeFailed);
    m_delegate.setModelData(editor.get(), m_model.get(), index);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("stuck: Failed to set option value"));
    QCOMPARE(m_model->option(index)->value().toInt(), 4);
}

// A button has no value to commit: the click itself has to reach the backend as a write.
void TestOptionDelegate::buttonPressesOption()
{
    const QModelIndex index = valueIndex(*m_model, QStringLiteral("calibrate"));
    std::unique_ptr<QWidget> editor(m_delegate.createEditor(&m_parent, QStyleOptionViewItem(), index));
    auto* button = qobject_cast<QPushButton*>(editor.get());
    QVERIFY(button);
    // Forgets the calls made while the device was opened and the editor created, so the counts
    // below start at the click.
    m_backend->clearCalls();
    button->click();
    const int number = m_model->option(index)->index();
    QCOMPARE(m_backend->calls(QStringLiteral("control_option %1 SET_VALUE").arg(number)).size(), 1);
    // Committing the editor afterwards writes nothing more.
    m_delegate.setModelData(editor.get(), m_model.get(), index);
    // The log was not cleared after the click, so the one call still found is the click's own.
    QCOMPARE(m_backend->calls(QStringLiteral("control_option %1 SET").arg(number)).size(), 1);
}

void TestOptionDelegate::displayTexts()
{
    const QModelIndex value = valueIndex(*m_model, QStringLiteral("preview"));
    QCOMPARE(m_delegate.displayText(m_model->data(value), QLocale::c()), QStringLiteral("no"));
    // SANE's fixed-point numbers count in steps of 1/65536. 215.9 becomes 14149222 steps, which
    // read back as 215.899993896484375; the user should see the short number again.
    QCOMPARE(m_delegate.displayText(QVariant(215.899993896484375), QLocale::c()), QStringLiteral("215.9"));
}

// Creates the QApplication before the test object, which the QWidget member m_parent depends on.
QTEST_MAIN(TestOptionDelegate)

#include "tst_optiondelegate.moc"
