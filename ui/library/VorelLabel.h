#pragma once
// A one-line caption drawn centred on a canvas whose background its owner
// paints (PaintBackground comes first in every repaint). The caption is not
// shortened or wrapped: a caption wider than the label is clipped on both
// sides. Its colour is TextColor, or TextColorDM in the dark appearance,
// chosen at each repaint.
#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

class VorelLabel : public QWidget {
    Q_OBJECT
public:
    explicit VorelLabel(QWidget* parent = nullptr);

    QString Caption() const { return mCaption; }
    void SetCaption(const QString& value);
    // A font name as the controls take them ("Open Sans Bold"); "" is the
    // application's font.
    QString FontName() const { return mFontName; }
    void SetFontName(const QString& value);
    QColor TextColor() const { return mTextColor; }
    void SetTextColor(const QColor& value);
    QColor TextColorDM() const { return mTextColorDM; }
    void SetTextColorDM(const QColor& value);
    // In logical pixels.
    double TextSize() const { return mTextSize; }
    void SetTextSize(double value);

    // Where the caption's left end and baseline go in a label of `size` for
    // a caption `textWidth` wide whose line is `lineHeight` high.
    static QPointF CaptionOrigin(QSizeF size, double textWidth, double lineHeight);

signals:
    void PaintBackground(QPainter& g);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString mCaption;
    QString mFontName;
    QColor mTextColor{0, 0, 0};
    QColor mTextColorDM{0, 0, 0};
    double mTextSize = 13;
};
