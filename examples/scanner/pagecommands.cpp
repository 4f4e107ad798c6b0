// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pagecommands.h"

#include <VelorScan/document.h>

#include <KLocalizedString>

// Undo steps for the scanner's page list, each working on a Document through page indexes or, for
// rotation, through a callback. A constructor only records what it needs; pushing the command on a
// QUndoStack runs redo(), which makes the change. Stored indexes fit only the page order the
// command was made for, so commands must be undone and redone in stack order. Indexes count from
// 0, while the menu texts count from 1.
MovePageCommand::MovePageCommand(VelorScan::Document* document, int from, int to)
    : QUndoCommand(i18n("Move page %1 to %2", from + 1, to + 1))
    , m_document(document)
    , m_from(from)
    , m_to(to)
{ }

void MovePageCommand::redo() { m_document->movePage(m_from, m_to); }

// Swapping the indexes works because m_to is where the page lies after the move.
void MovePageCommand::undo() { m_document->movePage(m_to, m_from); }

DeletePageCommand::DeletePageCommand(VelorScan::Document* document, int index)
    : QUndoCommand(i18n("Delete page %1", index + 1))
    , m_document(document)
    , m_index(index)
{ }

void DeletePageCommand::redo()
{
    // Everything is read before removePage(), after which m_index would name the following page.
    m_page = m_document->page(m_index);
    m_text = m_document->pageText(m_index);
    m_suspectedBlank = m_document->isSuspectedBlank(m_index);
    m_darkRatio = m_document->darkRatio(m_index);
    m_document->removePage(m_index);
}

void DeletePageCommand::undo()
{
    // The page goes in first, since the text and the mark are set by its index.
    m_document->insertPage(m_index, m_page);
    m_document->setPageText(m_index, m_text);
    if (m_suspectedBlank)
        m_document->markSuspectedBlank(m_index, m_darkRatio);
    // Releases this command's hold on the image; redo() fetches it again.
    m_page = QImage();
}

// The ratio is read here, while the mark still exists, because undo() needs it to set the mark
// again.
KeepPageCommand::KeepPageCommand(VelorScan::Document* document, int index)
    : QUndoCommand(i18n("Keep page %1", index + 1))
    , m_document(document)
    , m_index(index)
    , m_darkRatio(document->darkRatio(index))
{ }

void KeepPageCommand::redo() { m_document->clearSuspectedBlank(m_index); }

void KeepPageCommand::undo() { m_document->markSuspectedBlank(m_index, m_darkRatio); }

namespace {

QString turnText(int index, int quarterTurns)
{
    // The remainder keeps the sign of the dividend in C++, so both are tested: 6 % 4 is 2, -6 % 4
    // is -2.
    if (quarterTurns % 4 == 2 || quarterTurns % 4 == -2)
        return i18n("Turn page %1 upside down", index + 1);
    return quarterTurns < 0 ? i18n("Rotate page %1 left", index + 1)
                            : i18n("Rotate page %1 right", index + 1);
}

} // namespace

RotatePageCommand::RotatePageCommand(std::function<void(int, int)> rotate, int index, int quarterTurns)
    : RotatePageCommand(
        std::move(rotate), QVector<int> { index }, quarterTurns, turnText(index, quarterTurns))
{ }

RotatePageCommand::RotatePageCommand(
    std::function<void(int, int)> rotate, const QVector<int>& indexes, int quarterTurns, const QString& text)
    : QUndoCommand(text)
    , m_rotate(std::move(rotate))
    , m_indexes(indexes)
    , m_quarterTurns(quarterTurns)
{ }

void RotatePageCommand::redo()
{
    for (int index : qAsConst(m_indexes))
        m_rotate(index, m_quarterTurns);
}

void RotatePageCommand::undo()
{
    for (int index : qAsConst(m_indexes))
        m_rotate(index, -m_quarterTurns);
}

// The last page's number is first + count: first 2 and count 3 give "3 to 5".
ReversePagesCommand::ReversePagesCommand(VelorScan::Document* document, int first, int count)
    : QUndoCommand(i18n("Reverse pages %1 to %2", first + 1, first + count))
    , m_document(document)
    , m_first(first)
    , m_count(count)
{ }

void ReversePagesCommand::redo() { m_document->reversePages(m_first, m_count); }

void ReversePagesCommand::undo() { m_document->reversePages(m_first, m_count); }
