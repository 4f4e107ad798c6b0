// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pagecommands.h"

#include <VelorScan/document.h>

#include <KLocalizedString>

MovePageCommand::MovePageCommand(VelorScan::Document* document, int from, int to)
    : QUndoCommand(i18n("Move page %1 to %2", from + 1, to + 1))
    , m_document(document)
    , m_from(from)
    , m_to(to)
{
}

void MovePageCommand::redo() { m_document->movePage(m_from, m_to); }

void MovePageCommand::undo() { m_document->movePage(m_to, m_from); }

DeletePageCommand::DeletePageCommand(VelorScan::Document* document, int index)
    : QUndoCommand(i18n("Delete page %1", index + 1))
    , m_document(document)
    , m_index(index)
{
}

void DeletePageCommand::redo()
{
    m_page = m_document->page(m_index);
    m_text = m_document->pageText(m_index);
    m_suspectedBlank = m_document->isSuspectedBlank(m_index);
    m_darkRatio = m_document->darkRatio(m_index);
    m_document->removePage(m_index);
}

void DeletePageCommand::undo()
{
    m_document->insertPage(m_index, m_page);
    m_document->setPageText(m_index, m_text);
    if (m_suspectedBlank)
        m_document->markSuspectedBlank(m_index, m_darkRatio);
    m_page = QImage();
}

KeepPageCommand::KeepPageCommand(VelorScan::Document* document, int index)
    : QUndoCommand(i18n("Keep page %1", index + 1))
    , m_document(document)
    , m_index(index)
    , m_darkRatio(document->darkRatio(index))
{
}

void KeepPageCommand::redo() { m_document->clearSuspectedBlank(m_index); }

void KeepPageCommand::undo() { m_document->markSuspectedBlank(m_index, m_darkRatio); }

RotatePageCommand::RotatePageCommand(std::function<void(int, int)> rotate, int index, int quarterTurns)
    : QUndoCommand(quarterTurns < 0 ? i18n("Rotate page %1 left", index + 1) : i18n("Rotate page %1 right", index + 1))
    , m_rotate(std::move(rotate))
    , m_index(index)
    , m_quarterTurns(quarterTurns)
{
}

void RotatePageCommand::redo() { m_rotate(m_index, m_quarterTurns); }

void RotatePageCommand::undo() { m_rotate(m_index, -m_quarterTurns); }
