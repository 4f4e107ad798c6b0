// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_PAGECOMMANDS_H
#define VELORSCANGUI_PAGECOMMANDS_H

#include <VelorScan/pagetext.h>

#include <QImage>
#include <QUndoCommand>
#include <QVector>

#include <functional>

namespace VelorScan {
class Document;
}

/// Moves a page of the document; undone by moving it back.
class MovePageCommand : public QUndoCommand
{
public:
    MovePageCommand(VelorScan::Document* document, int from, int to);
    void redo() override;
    void undo() override;

private:
    VelorScan::Document* m_document;
    int m_from;
    int m_to;
};

/// Deletes a page of the document; undone by putting the same page back in its place, with
/// its text and its blank-page mark.
class DeletePageCommand : public QUndoCommand
{
public:
    DeletePageCommand(VelorScan::Document* document, int index);
    void redo() override;
    void undo() override;

private:
    VelorScan::Document* m_document;
    int m_index;
    QImage m_page;
    VelorScan::PageText m_text;
    bool m_suspectedBlank = false;
    double m_darkRatio = 0;
};

/// Keeps a page suspected of being blank: its mark goes; undone by marking it again.
class KeepPageCommand : public QUndoCommand
{
public:
    KeepPageCommand(VelorScan::Document* document, int index);
    void redo() override;
    void undo() override;

private:
    VelorScan::Document* m_document;
    int m_index;
    double m_darkRatio;
};

/// Turns pages by quarter turns (negative: to the left) through rotate, which turns each off
/// the window's thread; undone by turning them back, which loses nothing.
class RotatePageCommand : public QUndoCommand
{
public:
    /// One page, named by the turn.
    RotatePageCommand(std::function<void(int index, int quarterTurns)> rotate, int index, int quarterTurns);
    /// Several pages, named by text.
    RotatePageCommand(std::function<void(int index, int quarterTurns)> rotate, const QVector<int>& indexes,
        int quarterTurns, const QString& text);
    void redo() override;
    void undo() override;

private:
    std::function<void(int, int)> m_rotate;
    QVector<int> m_indexes;
    int m_quarterTurns;
};

/// Reverses the order of a run of pages; its own inverse.
class ReversePagesCommand : public QUndoCommand
{
public:
    ReversePagesCommand(VelorScan::Document* document, int first, int count);
    void redo() override;
    void undo() override;

private:
    VelorScan::Document* m_document;
    int m_first;
    int m_count;
};

#endif
