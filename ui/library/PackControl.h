#pragma once
// The quick-pack grid: a rounded panel holding a MultientryListbox that shows
// five programs to a row, three cells each (display name, runtime, and a
// spacer carrying a separator line; the fifth item has no spacer). The
// selected program's name and runtime cells are highlighted; a press on an
// item is reported with its item index, 14 × row + position.
#include "ui/library/ContainerControl.h"
#include "core/VorelProgram.h"

#include <QList>
#include <QPair>
#include <QVariant>

class MultientryListbox;
class QPainter;

class PackControl : public ContainerControl {
    Q_OBJECT
public:
    explicit PackControl(QWidget* parent = nullptr);

    MultientryListbox* List() const { return mList; }

    // Calls ClearSelection on the list, which reports (-1, false).
    void ClearSelection();
    // The program of the item with that item index; nullptr where there is none.
    VorelProgramPtr ProgramAtIndex(int index) const;
    // Replaces the grid's content with the programs in order; the selected
    // item stays. Throws NilObjectException at an empty entry (the programs
    // before it stay in the grid).
    void SetList(const QList<VorelProgramPtr>& programs);
    // The same layout from pairs of texts (name, runtime), with no program
    // attached.
    void setLists(const QList<QPair<QVariant, QVariant>>& pairs);

    // The fill of a grid cell: the selected item's name and runtime cells in
    // the highlight colour, every other cell in the plain one.
    static QColor CellFill(bool highlighted, bool dark);

signals:
    void ItemSelectionChanged(int item, bool selected);
    void PaintBackground(QPainter& g);

protected:
    void openChildren() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool List_CellBackgroundPaint(QPainter& g, QSize cell, int row, int column);
    bool List_CellTextPaint(QPainter& g, QSize cell, int row, int column);
    void List_Opening();
    // Adds one item in the next free place: a new row every five items.
    void appendItem(int index, const QString& name, const QString& runtime, const QVariant& tag, int& column);

    MultientryListbox* mList = nullptr;
};
