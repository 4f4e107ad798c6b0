// SPDX-License-Identifier: LGPL-2.1-or-later
#include "deviceevents.h"
#include "faultbackend.h"
#include <VelorScan/device.h>
#include <VelorScan/deviceoptionmodel.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace VelorScan;
using TestSupport::FaultBackend;
using TestSupport::findOption;

namespace {

// Option 0 (the count, without a name) stands before the first group.
const QByteArray twoGroups = "option g1 type GROUP ; title First\n"
                             "option a ; title A\n"
                             "option b ; title B\n"
                             "option g2 type GROUP ; title Second\n"
                             "option c ; title C\n"
                             "option d ; title D\n"
                             "option e ; title E\n"
                             "option f ; title F\n";

// One fault device, opened.
struct FaultDevice
{
    // Opens the device while constructing, so a test starts with its options loaded. The outcome
    // is kept in status and not checked here, because a failing QCOMPARE would only return from
    // the constructor and the test would run on. Tests that depend on the outcome compare status
    // with OpenStatus::Ok first.
    explicit FaultDevice(const QByteArray& description)
        : backend(description)
        , device(backend.deviceName())
    {
        status = device.open();
        // Opening leaves its own entries in the backend's call record. Dropping them means that
        // calls() later reports only what the test itself caused, which the SET checks in
        // setDataRefusals and setDataWrites rely on.
        backend.clearCalls();
    }

    DeviceOption* option(const char* name) { return findOption(&device, QString::fromLatin1(name)); }

    // The backend must stay declared before the device. The device's constructor takes its name
    // from the backend, and members are destroyed in reverse order, so the device goes away while
    // its backend still exists.
    FaultBackend backend;
    Device device;
    OpenStatus status = OpenStatus::Failed;
};

// The tree as text: each row's title, children in brackets, e.g. "Number of options,First[A,B]".
QString shape(const QAbstractItemModel& model, const QModelIndex& parent = QModelIndex())
{
    // Walks column 0 depth first and calls itself for each row that has children. A row without
    // children gets no brackets, so an empty group reads like a plain option: "G,H[C]" is a
    // childless G followed by H with one child.
    QStringList rows;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        QString text = index.data().toString();
        if (model.rowCount(index) > 0)
            text += QLatin1Char('[') + shape(model, index) + QLatin1Char(']');
        rows.append(text);
    }
    return rows.join(QLatin1Char(','));
}

// Searches depth first and returns the index in the asked column, or an invalid index when no
// option has that name. A column that the model lacks also ends in an invalid index, since
// option() is null for each index tried.
QModelIndex findRow(const DeviceOptionModel& model, const QString& name, int column = 0,
    const QModelIndex& parent = QModelIndex())
{
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, column, parent);
        if (model.option(index) && model.option(index)->name() == name)
            return index;
        // The search goes down through column 0 whatever column was asked for, because the value
        // column of a group reports no children. Passing the index from above instead would miss
        // every option inside a group when column is 1.
        const QModelIndex child = findRow(model, name, column, model.index(r, 0, parent));
        if (child.isValid())
            return child;
    }
    return QModelIndex();
}

// Builds the exact markup expected of a value tooltip. The four texts go in as they are, so a
// caller must escape what needs it, as toolTip() does for the constraint. The arg() overload with
// several strings replaces all places in one pass, so a percent sign within an argument is not
// taken for a placeholder.
QString table(const QString& type, const QString& unit, const QString& constraint, const QString& value)
{
    return QStringLiteral("<table><tr><td><b>Type: </b></td><td>%1</td></tr>"
                          "<tr><td><b>Unit: </b></td><td>%2</td></tr>"
                          "<tr><td><b>Constraint: </b></td><td>%3</td></tr>"
                          "<tr><td><b>Value: </b></td><td>%4</td></tr></table>")
        .arg(type, unit, constraint, value);
}

// What a tooltip shows: rich text rendered, plain text as it is.
QString shownText(const QString& toolTip, QTextDocument* document)
{
    // Qt::mightBeRichText is the guess Qt makes for text whose format is left automatic, so the
    // document ends up holding what a user would see. It is filled in both branches, which lets
    // markupIsShownAsText walk its fragments either way.
    if (!Qt::mightBeRichText(toolTip)) {
        document->setPlainText(toolTip);
        return toolTip;
    }
    document->setHtml(toolTip);
    return document->toPlainText();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. The object has no fields: each test builds its own
// model and devices, so the order of the tests does not matter. As the class with Q_OBJECT is
// defined in a .cpp file, the .moc include at the end is needed.
class TestDeviceOptionModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modelTester_data();
    void modelTester();
    void treeShape_data();
    void treeShape();
    void navigation();
    void header();
    void toolTip_data();
    void toolTip();
    void markupIsShownAsText_data();
    void markupIsShownAsText();
    void flags_data();
    void flags();
    void setDataRefusals_data();
    void setDataRefusals();
    void setDataWrites();
    void dataChangedPerRow_data();
    void dataChangedPerRow();
    void deviceLifecycle();
    void previousDeviceIsNotFollowed();
};

// The model tester checks the tree's consistency after every signal of the model, through
// open, value changes, reloads and close.
void TestDeviceOptionModel::modelTester_data()
{
    QTest::addColumn<QByteArray>("description"); // empty: SANE's test backend
    QTest::addColumn<QString>("option");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("test backend, mode")
        << QByteArray() << QStringLiteral("mode") << QVariant(QStringLiteral("Color"));
    QTest::newRow("test backend, resolution")
        << QByteArray() << QStringLiteral("resolution") << QVariant(QStringLiteral("300"));
    QTest::newRow("two groups") << twoGroups << QStringLiteral("c") << QVariant(7);
    QTest::newRow("no group") << QByteArray("option a ; value 1\noption b type BOOL ; value true\n")
                              << QStringLiteral("b") << QVariant(false);
    // The numbers after on_set are option indexes, and groups count: 0 is the option count, 1 is
    // g, 2 is src, 3 is depth and 4 is pages. Setting src therefore makes depth inactive and
    // retitles pages, so the tree is checked while rows other than the edited one change.
    QTest::newRow("reload with changes")
        << QByteArray("option g type GROUP\n"
                      "option src type STRING ; size 16 ; value Flat ; "
                      "constraint strings Flat ADF ; set_info reload_options ; "
                      "on_set 3 inactive ; on_set 4 title Pages\n"
                      "option depth ; value 8\n"
                      "option pages ; value 1\n")
        << QStringLiteral("src") << QVariant(QStringLiteral("ADF"));
    // The group is the last option, so its list of children is empty and no later option ends it.
    // This covers the end of the option list when the tree is built.
    QTest::newRow("empty group at the end")
        << QByteArray("option a ; value 1\noption g type GROUP\n") << QStringLiteral("a") << QVariant(2);
}

void TestDeviceOptionModel::modelTester()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, option);
    QFETCH(QVariant, value);

    // Stays null for the rows with an empty description, which use the device test:0 instead. It
    // is declared before the device so that it outlives it.
    std::unique_ptr<FaultBackend> backend;
    if (!description.isEmpty())
        backend = std::make_unique<FaultBackend>(description);
    Device device(backend ? backend->deviceName() : QStringLiteral("test:0"));
    DeviceOptionModel model;
    // Attached while the model is still empty, so the very first fill is checked as well. In
    // QtTest mode an inconsistency counts as a failure of the running test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QCOMPARE(device.open(), OpenStatus::Ok);
    model.setDevice(&device);
    QVERIFY(model.rowCount() > 0);

    // Column 1 is needed because setData() refuses the title column.
    const QModelIndex index = findRow(model, option, 1);
    QVERIFY(index.isValid());
    QVERIFY2(model.setData(index, value), qPrintable(model.option(index)->errorString()));
    // Compared as text, because the rows give some numbers as strings: "300" is written to
    // resolution, while the edit role returns the value in the option's own type. The index is
    // still used after a write that may reload the options, which works because such a reload does
    // not reset the model.
    QCOMPARE(model.data(index, Qt::EditRole).toString(), value.toString());
    QVERIFY(device.reloadOptions());
    // Setting the device that is already shown, right after a reload, must also leave a consistent
    // tree.
    model.setDevice(&device);
    device.close();
    // No call to the model stands between close() and this check: the model has to empty itself on
    // the device's notification. Further down, clear() is tried while the device is still open.
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(device.open(), OpenStatus::Ok);
    model.setDevice(&device);
    QVERIFY(model.rowCount() > 0);
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

void TestDeviceOptionModel::treeShape_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("shape");

    QTest::newRow("first option, two groups of 2 and 4")
        << twoGroups << QStringLiteral("Number of options,First[A,B],Second[C,D,E,F]");
    QTest::newRow("no group") << QByteArray("option a ; title A\noption b ; title B\n")
                              << QStringLiteral("Number of options,A,B");
    QTest::newRow("options before the first group") << QByteArray(
        "option a ; title A\noption b ; title B\noption g type GROUP ; title G\noption c ; title C\n")
                                                    << QStringLiteral("Number of options,A,B,G[C]");
    // A group ends where the next one starts, and groups do not nest: h becomes a top-level row
    // beside g and takes c, which leaves g without children.
    QTest::newRow("groups next to each other")
        << QByteArray("option g type GROUP ; title G\noption h type GROUP ; title H\noption c ; title C\n")
        << QStringLiteral("Number of options,G,H[C]");
    QTest::newRow("buttons and inactive options are children")
        << QByteArray("option g type GROUP ; title G\noption go type BUTTON ; title Go\n"
                      "option off ; title Off ; cap soft_select soft_detect inactive\n")
        << QStringLiteral("Number of options,G[Go,Off]");
}

void TestDeviceOptionModel::treeShape()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, shape);

    FaultDevice fault(description);
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOptionModel model;
    model.setDevice(&fault.device);
    // The leading :: is required, since QFETCH has just declared a local variable shape that hides
    // the function of that name.
    QCOMPARE(::shape(model), shape);

    // Every row knows its option, and the options appear in the device's order.
    int next = 0;
    // Counts through the device's flat option list while walking the tree. With two groups, row 0
    // takes option 0, row 1 takes option 1 with children 2 and 3, and row 2 takes option 4 with
    // children 5 to 8. The counter ends at 9, the option count, so no option is missing or shown
    // twice.
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex top = model.index(r, 0);
        QCOMPARE(model.option(top), fault.device.optionAt(next++));
        QCOMPARE(model.option(model.index(r, 1)), model.option(top));
        QCOMPARE(model.columnCount(top), 2);
        for (int c = 0; c < model.rowCount(top); ++c) {
            // Reads the child through the value column but expects its parent in the title column:
            // both cells of a row share one option and one parent index.
            QCOMPARE(model.option(model.index(c, 1, top)), fault.device.optionAt(next++));
            QCOMPARE(model.parent(model.index(c, 1, top)), top);
        }
    }
    QCOMPARE(next, fault.device.optionCount());
}

void TestDeviceOptionModel::navigation()
{
    FaultDevice fault(twoGroups);
    DeviceOptionModel model;
    // Without a device the model has no rows, yet it already reports both columns.
    QVERIFY(!model.index(0, 0).isValid());
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 2);
    model.setDevice(&fault.device);

    // Row 0 is the option count, a top-level row without children. Row 2 is the second group with
    // c, d, e and f. The checks below step just outside these limits: three top-level rows, two
    // columns, and four children under the second group.
    const QModelIndex plain = model.index(0, 0);
    const QModelIndex second = model.index(2, 0);
    QCOMPARE(model.rowCount(plain), 0);
    QCOMPARE(model.rowCount(second), 4);
    QVERIFY(!model.parent(plain).isValid());
    QVERIFY(!model.parent(second).isValid());
    QVERIFY(!model.index(0, 2).isValid());
    QVERIFY(!model.index(0, 2, second).isValid());
    QVERIFY(!model.index(0, -1).isValid());
    QVERIFY(!model.index(3, 0).isValid());
    QVERIFY(!model.index(-1, 0).isValid());
    QVERIFY(!model.index(4, 0, second).isValid());
    QVERIFY(!model.index(0, 0, plain).isValid());
    QVERIFY(!model.option(QModelIndex()));
    QVERIFY(!model.data(QModelIndex()).isValid());
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    // Children hang under the first column only; the value column of a group has none, so
    // that every child's parent() is the index it was reached from.
    QCOMPARE(model.rowCount(model.index(2, 1)), 0);
    QVERIFY(!model.index(0, 0, model.index(2, 1)).isValid());
    // Row 3 of the second group is option f. Its description gives no value, so it reads as 0.
    QCOMPARE(model.index(3, 1, second).data().toInt(), 0);
    QCOMPARE(model.index(3, 0, second).data().toString(), QStringLiteral("F"));
    QCOMPARE(model.parent(model.index(3, 0, second)), second);
}

void TestDeviceOptionModel::header()
{
    DeviceOptionModel model;
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Option"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    // Section 5 does not exist in a model with two columns; the header still answers with the text
    // of the value column.
    QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("Value"));
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // Vertical headers are row numbers counted from 1, as QAbstractItemModel gives them by
    // default.
    QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);
}

// The tests run with an English system locale, whose group separator is ','.
void TestDeviceOptionModel::toolTip_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("constraint");
    QTest::addColumn<QString>("value");

    // Only the constraint is written with group separators. The value stays "1200", the form in
    // which it is also edited.
    QTest::newRow("int range with group separators")
        << QByteArray("option o type INT ; unit DPI ; constraint range 50 1200 1 ; value 1200") << "Integer"
        << "dpi"
        << "from 50 to 1,200 in steps 1"
        << "1200";
    QTest::newRow("fixed range") << QByteArray(
        "option o type FIXED ; unit MM ; constraint range 0 215.9 0.5 ; value 1.5")
                                 << "Real number"
                                 << "mm"
                                 << "from 0 to 215.9 in steps 0.5"
                                 << "1.5";
    QTest::newRow("string list") << QByteArray(
        "option o type STRING ; constraint strings Color Gray ; value Gray")
                                 << "String"
                                 << ""
                                 << "\"Color\"; \"Gray\""
                                 << "Gray";
    QTest::newRow("int word list") << QByteArray(
        "option o type INT ; unit BIT ; constraint words 1,8,16,10000 ; value 8")
                                   << "Integer"
                                   << "bit"
                                   << "1; 8; 16; 10,000"
                                   << "8";
    QTest::newRow("fixed word list") << QByteArray(
        "option o type FIXED ; unit PERCENT ; constraint words 0.5,12.25")
                                     << "Real number"
                                     << "%"
                                     << "0.5; 12.25"
                                     << "0";
    // The size is in bytes and a SANE word has four, so 12 bytes hold the three values 1, 2 and 3.
    // More than one word turns the type into a list, and the values are joined with "; ".
    QTest::newRow("int array") << QByteArray("option o type INT ; size 12 ; unit PIXEL ; value 1,2,3")
                               << "List of integers"
                               << "px"
                               << ""
                               << "1; 2; 3";
    QTest::newRow("fixed array") << QByteArray(
        "option o type FIXED ; size 8 ; unit MICROSECOND ; value 0.5,2")
                                 << "List of real numbers"
                                 << "usec"
                                 << ""
                                 << "0.5; 2";
    QTest::newRow("bool") << QByteArray("option o type BOOL ; value true") << "Boolean"
                          << ""
                          << ""
                          << "true";
    QTest::newRow("button") << QByteArray("option o type BUTTON") << "Button"
                            << ""
                            << ""
                            << "";
    // The description does give the value 5, but an inactive option must show none, so the last
    // cell is expected empty.
    QTest::newRow("inactive has no value")
        << QByteArray("option o type INT ; value 5 ; cap soft_select soft_detect inactive") << "Integer"
        << ""
        << ""
        << "";
    QTest::newRow("group") << QByteArray("option o type GROUP") << "Group"
                           << ""
                           << ""
                           << "";
}

void TestDeviceOptionModel::toolTip()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, type);
    QFETCH(QString, unit);
    QFETCH(QString, constraint);
    QFETCH(QString, value);

    // The rows leave out the line end that closes an option line in the description, so it is
    // added here.
    FaultDevice fault(description + "\n");
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOptionModel model;
    model.setDevice(&fault.device);
    const QModelIndex index = findRow(model, QStringLiteral("o"), 1);
    QVERIFY(index.isValid());
    const QString toolTip = index.data(Qt::ToolTipRole).toString();
    // Compares the raw markup. The quotes around string choices must arrive escaped, so "Color" is
    // expected as &quot;Color&quot;. The other three texts hold no characters that need escaping
    // in these rows.
    QCOMPARE(toolTip, table(type, unit, constraint.toHtmlEscaped(), value));
    QTextDocument document;
    // Compares the rendered text, where the escapes are resolved again. Each table cell becomes a
    // line of its own in the plain text, hence the line break between the label and the
    // constraint.
    QVERIFY(shownText(toolTip, &document).contains(QStringLiteral("Constraint: \n") + constraint));
}

// Network scanners report any text; none of it may turn into links or images in a tooltip.
void TestDeviceOptionModel::markupIsShownAsText_data()
{
    // Column 1 rows go through the table of type, unit, constraint and value; column 0 rows go
    // through the option's description. Both paths need their own escaping. The shown text is what
    // a user must be able to read, with the markup spelled out.
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("shown");

    QTest::newRow("image in a string list")
        << QByteArray("option o type STRING ; size 64 ; constraint strings \"<img src=x.png>\" B ; value B")
        << 1 << "\"<img src=x.png>\"; \"B\"";
    QTest::newRow("link in a value") << QByteArray(
        "option o type STRING ; size 64 ; value \"<a href=y>z</a>\"")
                                     << 1 << "<a href=y>z</a>";
    // The text already looks escaped. It must appear letter for letter, so the ampersands have to
    // be escaped once more; otherwise the tooltip would show "& <".
    QTest::newRow("entity in a value")
        << QByteArray("option o type STRING ; size 64 ; value \"&amp; &lt;\"") << 1 << "&amp; &lt;";
    QTest::newRow("image in a description")
        << QByteArray("option o ; desc \"<img src=x.png> bigger\"") << 0 << "<img src=x.png> bigger";
    QTest::newRow("bold in a description")
        << QByteArray("option o ; desc \"<b>warm up</b> first\"") << 0 << "<b>warm up</b> first";
    // A lone "<" that starts no tag must survive as well, whether the tooltip is sent as plain or
    // as rich text.
    QTest::newRow("plain description")
        << QByteArray("option o ; desc \"Scan 1 < 2 pages\"") << 0 << "Scan 1 < 2 pages";
}

void TestDeviceOptionModel::markupIsShownAsText()
{
    QFETCH(QByteArray, description);
    QFETCH(int, column);
    QFETCH(QString, shown);

    FaultDevice fault(description + "\n");
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOptionModel model;
    model.setDevice(&fault.device);
    const QModelIndex index = findRow(model, QStringLiteral("o"), column);
    QVERIFY(index.isValid());
    const QString toolTip = index.data(Qt::ToolTipRole).toString();
    QTextDocument document;
    const QString text = shownText(toolTip, &document);
    QVERIFY2(text.contains(shown), qPrintable(toolTip));
    // The raw tooltip may not hold a tag either, even where it would be shown as plain text, so
    // the result does not hang on how a view guesses the format.
    QVERIFY2(!toolTip.contains(QStringLiteral("<img")), qPrintable(toolTip));
    QVERIFY2(!toolTip.contains(QStringLiteral("<a ")), qPrintable(toolTip));
    // Nothing became a link or an image in the rendered document.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Walks the runs of equal formatting in each block, including the blocks inside table
        // cells. A link would show up as an anchor format and an image as an image format.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QVERIFY(!it.fragment().charFormat().isAnchor());
            QVERIFY(!it.fragment().charFormat().isImageFormat());
        }
    }
}

void TestDeviceOptionModel::flags_data()
{
    QTest::addColumn<QByteArray>("caps");
    QTest::addColumn<int>("titleFlags");
    QTest::addColumn<int>("valueFlags");

    const int sel = Qt::ItemIsSelectable;
    const int en = Qt::ItemIsEnabled;
    const int ed = Qt::ItemIsEditable;
    // The title cell is never editable here; the value cell adds ItemIsEditable when software may
    // set the option. In numbers, an active settable option has 33 (1 + 32) for the title and 35
    // (1 + 2 + 32) for the value.
    QTest::newRow("active settable") << QByteArray("soft_select soft_detect") << (sel | en)
                                     << (sel | en | ed);
    // Being inactive removes ItemIsEnabled from both cells but leaves the value cell's
    // ItemIsEditable in place, giving 1 and 3.
    QTest::newRow("inactive settable") << QByteArray("soft_select soft_detect inactive") << sel << (sel | ed);
    QTest::newRow("read only") << QByteArray("soft_detect") << (sel | en) << (sel | en);
    QTest::newRow("hardware only") << QByteArray("hard_select soft_detect") << (sel | en) << (sel | en);
    QTest::newRow("inactive read only") << QByteArray("soft_detect inactive") << sel << sel;
}

void TestDeviceOptionModel::flags()
{
    QFETCH(QByteArray, caps);
    QFETCH(int, titleFlags);
    QFETCH(int, valueFlags);

    FaultDevice fault("option o ; cap " + caps + "\n");
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOptionModel model;
    model.setDevice(&fault.device);
    QCOMPARE(int(model.flags(findRow(model, QStringLiteral("o"), 0))), titleFlags);
    QCOMPARE(int(model.flags(findRow(model, QStringLiteral("o"), 1))), valueFlags);
}

void TestDeviceOptionModel::setDataRefusals_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    // Separates the two kinds of refusal. With false, the write was stopped before it reached the
    // backend; with true, the backend got the call and the option kept its old value.
    QTest::addColumn<bool>("written"); // whether a SANE write was attempted
    QTest::addColumn<QString>("error");

    const QByteArray plain = "option o ; value 5\n";
    // A wrong column or role is refused without an error text, since nothing was asked of the
    // option. The later rows reach the option, which then explains its refusal.
    QTest::newRow("title column") << plain << 0 << int(Qt::EditRole) << QVariant(6) << false << QString();
    QTest::newRow("display role") << plain << 1 << int(Qt::DisplayRole) << QVariant(6) << false << QString();
    QTest::newRow("check state role")
        << plain << 1 << int(Qt::CheckStateRole) << QVariant(6) << false << QString();
    QTest::newRow("not a number") << plain << 1 << int(Qt::EditRole) << QVariant(QStringLiteral("six"))
                                  << false << QStringLiteral("Invalid value");
    // An invalid QVariant carries no value, and this option cannot choose one by itself, so the
    // write fails before any call to the backend.
    QTest::newRow("no automatic value")
        << plain << 1 << int(Qt::EditRole) << QVariant() << false << QStringLiteral("Invalid value");
    QTest::newRow("device refuses") << QByteArray("option o ; value 5 ; set_status IO_ERROR\n") << 1
                                    << int(Qt::EditRole) << QVariant(6) << true
                                    << QStringLiteral("Failed to set option value");
    // The model does not filter by capability in setData(): the attempt for a read-only option
    // reaches the backend and fails there. Only flags() keeps a view from offering the edit.
    QTest::newRow("read-only option")
        << QByteArray("option o ; value 5 ; cap soft_detect\n") << 1 << int(Qt::EditRole) << QVariant(6)
        << true << QStringLiteral("Failed to set option value");
}

void TestDeviceOptionModel::setDataRefusals()
{
    QFETCH(QByteArray, description);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, value);
    QFETCH(bool, written);
    QFETCH(QString, error);

    FaultDevice fault(description);
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOptionModel model;
    model.setDevice(&fault.device);
    const QModelIndex index = findRow(model, QStringLiteral("o"), column);
    QVERIFY(index.isValid());
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    QVERIFY(!model.setData(index, value, role));
    const int o = fault.option("o")->index();
    // The backend records calls by option number, so the name is first turned into its index: o is
    // option 1, after the option count.
    QCOMPARE(!fault.backend.calls(QStringLiteral("control_option %1 SET").arg(o)).isEmpty(), written);
    QCOMPARE(fault.option("o")->value(), QVariant(5));
    // Always reads column 1, since index may point at the title cell. The model and the option
    // must agree on the old value 5 after a refusal.
    QCOMPARE(model.data(model.index(index.row(), 1, index.parent())), QVariant(5));
    QCOMPARE(fault.option("o")->errorString(), error);
    QCOMPARE(changes.count(), 0);
    QVERIFY(!model.setData(QModelIndex(), value, Qt::EditRole));
}

void TestDeviceOptionModel::setDataWrites()
{
    FaultDevice fault("option g type GROUP\n"
                      "option n ; value 5\n"
                      "option text type STRING ; size 16 ; value abc\n"
                      "option flag type BOOL ; value false\n"
                      "option ints type INT ; size 8 ; value 1,2\n"
                      "option go type BUTTON\n");
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOptionModel model;
    model.setDevice(&fault.device);

    const struct
    {
        // Inputs are mostly text, as an editor delivers it, and the option converts them to its
        // own type. The button takes an invalid QVariant, as it has no value to write.
        const char* name;
        QVariant input;
        QString shown; // the value read back, as text
    } rows[] = {
        { "n", QVariant(QStringLiteral("42")), QStringLiteral("42") },
        { "text", QVariant(QStringLiteral("hello")), QStringLiteral("hello") },
        { "flag", QVariant(true), QStringLiteral("true") },
        { "ints", QVariant(QStringLiteral("7; 8")), QStringLiteral("7; 8") },
        { "go", QVariant(), QString() },
    };
    for (const auto& row : rows) {
        const QModelIndex index = findRow(model, QString::fromLatin1(row.name), 1);
        QVERIFY2(model.setData(index, row.input), row.name);
        QCOMPARE(model.data(index).toString(), row.shown);
        const QVariant edit = model.data(index, Qt::EditRole);
        // The edit role must keep the type of the option's value, whereas the display role only
        // has to give the expected text, such as "7; 8" for the list.
        QCOMPARE(edit.userType(), fault.option(row.name)->value().userType());
        QCOMPARE(edit.toString(), fault.option(row.name)->value().toString());
    }
    // Option 6 is the button: 0 is the count, 1 is g, then n, text, flag, ints and go. One press
    // must cause exactly one write, and reading the cell back must not press it again.
    QCOMPARE(fault.backend.calls(QStringLiteral("control_option 6 SET_VALUE")).size(), 1);
}

// Each notification of the device refreshes exactly the rows it names, both columns.
void TestDeviceOptionModel::dataChangedPerRow_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("changed"); // option names, in the order of dataChanged

    const QByteArray base = "option top ; value 1\n"
                            "option g type GROUP\n"
                            "option a ; value 1\n"
                            "option b ; value 1\n";
    QTest::newRow("top-level value") << base << "top" << QVariant(2) << QStringList { QStringLiteral("top") };
    QTest::newRow("child value") << base << "b" << QVariant(2) << QStringList { QStringLiteral("b") };
    // Writing the value the option already has succeeds, but no row is refreshed.
    QTest::newRow("same value, no change") << base << "a" << QVariant(1) << QStringList();
    QTest::newRow("button press") << QByteArray(
        "option g type GROUP\noption go type BUTTON\noption a ; value 1\n")
                                  << "go" << QVariant() << QStringList { QStringLiteral("go") };
    // Here g is option 1 and src option 2, so on_set changes depth (3) and pages (4). The reload
    // covers all options, yet other must not be reported because nothing in it changed.
    QTest::newRow("reload changes two others")
        << QByteArray("option g type GROUP\n"
                      "option src type STRING ; size 16 ; value Flat ; set_info reload_options ; "
                      "on_set 3 value 9 ; on_set 4 title Pages\n"
                      "option depth ; value 8\n"
                      "option pages ; value 1\n"
                      "option other ; value 1\n")
        << "src" << QVariant(QStringLiteral("ADF"))
        << QStringList { QStringLiteral("src"), QStringLiteral("depth"), QStringLiteral("pages") };
    QTest::newRow("reload that changes nothing") << QByteArray(
        "option g type GROUP\noption a ; value 1 ; set_info reload_options\noption b ; value 1\n")
                                                 << "a" << QVariant(1) << QStringList();
}

void TestDeviceOptionModel::dataChangedPerRow()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, option);
    QFETCH(QVariant, value);
    QFETCH(QStringList, changed);

    FaultDevice fault(description);
    QCOMPARE(fault.status, OpenStatus::Ok);
    DeviceOptionModel model;
    model.setDevice(&fault.device);
    // Both spies start after setDevice(), whose own reset would otherwise be counted.
    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    QVERIFY(model.setData(findRow(model, option, 1), value));
    QStringList seen;
    for (const QList<QVariant>& args : qAsConst(spy)) {
        const auto from = args.at(0).toModelIndex();
        const auto to = args.at(1).toModelIndex();
        // Each signal must cover a single row from the title to the value cell under one parent. A
        // signal spanning several rows would refresh options that did not change.
        QCOMPARE(from.column(), 0);
        QCOMPARE(to.column(), 1);
        QCOMPARE(from.row(), to.row());
        QCOMPARE(from.parent(), to.parent());
        // An empty role list tells views that any role may have changed, which a reload needs: it
        // can alter title, flags and tooltip as well as the value.
        QCOMPARE(args.at(2).value<QVector<int>>(), QVector<int>());
        seen.append(model.option(from)->name());
    }
    QCOMPARE(seen, changed);
    // A reset would make views drop their selection and expanded groups, so even a reload has to
    // be reported row by row.
    QCOMPARE(resets.count(), 0);
}

void TestDeviceOptionModel::deviceLifecycle()
{
    FaultBackend backend(twoGroups);
    Device device(backend.deviceName());
    // Never opened in this test; it stands for a device without loaded options.
    Device closed(backend.deviceName());
    DeviceOptionModel model;
    // The expected count grows in steps: 1 after the first fill, 2 after close(), 3 after setting
    // the reopened device and 4 after opening it again while it is open.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    model.setDevice(nullptr);
    model.setDevice(&closed);
    QCOMPARE(resets.count(), 0);
    QVERIFY(!model.device());

    QCOMPARE(device.open(), OpenStatus::Ok);
    model.setDevice(&device);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 3);

    // A closed or null device leaves the shown one in place.
    model.setDevice(&closed);
    model.setDevice(nullptr);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.device(), &device);
    QCOMPARE(model.rowCount(), 3);

    // Closing empties the model while the options are still valid.
    device.close();
    QCOMPARE(resets.count(), 2);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.device());

    // Reopening the device (new option objects) shows nothing until it is set again.
    QCOMPARE(device.open(), OpenStatus::Ok);
    QCOMPARE(model.rowCount(), 0);
    model.setDevice(&device);
    QCOMPARE(model.rowCount(), 3);
    // Compares pointers, so the model must hold the objects of the latest open() and not those of
    // the earlier one.
    QCOMPARE(model.option(model.index(0, 0)), device.optionAt(0));
    // A reopen announces its closing too.
    QCOMPARE(device.open(), OpenStatus::Ok);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(resets.count(), 4);

    // A device destroyed while shown closes itself, and the model lets go.
    {
        // Set while the other device is still open but no longer shown. The inner scope destroys
        // it without a close() call, and the model must drop its pointer during that destruction.
        Device shortLived(backend.deviceName());
        QCOMPARE(shortLived.open(), OpenStatus::Ok);
        model.setDevice(&shortLived);
        QCOMPARE(model.rowCount(), 3);
    }
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.device());
}

// After switching to another device, late notifications of the first one reach no row.
void TestDeviceOptionModel::previousDeviceIsNotFollowed()
{
    FaultBackend backend(twoGroups);
    Device first(backend.deviceName());
    Device second(backend.deviceName());
    QCOMPARE(first.open(), OpenStatus::Ok);
    QCOMPARE(second.open(), OpenStatus::Ok);
    DeviceOptionModel model;
    model.setDevice(&first);
    model.setDevice(&second);
    // Started after both setDevice() calls, so that whatever is recorded can only come from the
    // device changes below.
    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // Sets the option directly and not through the model, so only a connection left over from the
    // first device could make the model emit something.
    QVERIFY(findOption(&first, QStringLiteral("c"))->setValue(3));
    first.close();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(model.device(), &second);

    // The counterpart to the zero counts above: the same change on the shown device does arrive,
    // which proves that the spy would have noticed a signal.
    QVERIFY(findOption(&second, QStringLiteral("c"))->setValue(3));
    QCOMPARE(spy.count(), 1);
}

// Written out instead of using a Qt Test main macro, because the locale variable has to be set
// before the application object exists and before the system locale is first read. Otherwise
// expected texts such as "10,000" would depend on the machine's settings.
int main(int argc, char** argv)
{
    // An English system locale with group separators for the number texts.
    qputenv("LC_ALL", "en_US.UTF-8");
    QCoreApplication app(argc, argv);
    TestDeviceOptionModel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_deviceoptionmodel.moc"
