#pragma once
// The program information view: one block of read-only text on a rounded
// panel, its first line in bold (a program's name above its description, or
// the library's version above the version's description). Texts are always
// taken as plain text: markup in a description is shown as written.
#include "ui/library/ContainerControl.h"

#include <QTextEdit>

#include <optional>

class InfoControl : public ContainerControl {
    Q_OBJECT
public:
    explicit InfoControl(QWidget* parent = nullptr);

    // The text area, holding the last text given.
    QTextEdit* InfoText() const;

    // Shows `text`, the part before its first line end in bold, all of it in
    // the standard font. A text without a line end shows in regular weight.
    // While the panel stands wholly above or left of its parent's area, where
    // nothing can show it, the text area takes the text only once it is
    // asked for or the panel moves.
    void setText(const QString& text);

signals:
    // Raised at the start of every paint, before the panel covers it.
    void PaintBackground(QPainter& g);

protected:
    void openChildren() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void InfoText_Opening();
    // The text area's colours for the appearance in effect.
    void applyColours();

    bool outOfSight() const;
    void takeText() const;
    void applyText(const QString& text) const;

    QTextEdit* mInfoText = nullptr;
    mutable std::optional<QString> mTextToTake; // given while out of sight
    int mColoursDark = -1; // the appearance the colours were applied for (-1: none yet)
};
