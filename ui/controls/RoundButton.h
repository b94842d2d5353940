#pragma once
// The program's push button: a pill filled with a diagonal two-colour
// gradient under a white gloss, with hover, pressed and disabled looks and a
// light and a dark colour set. In progress mode the same pill is a progress
// bar whose text ends in the percentage.
//
// `Enabled` is the button's own flag (the widget itself stays enabled, so it
// still follows the mouse for its hover look). Setters that change the look
// schedule a repaint; `Percentage` repaints at once.
#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

class RoundButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Modes : int { ModeButton = 0, ModeProgress = 1 };

    explicit RoundButton(QWidget* parent = nullptr);

    QString Caption() const { return mCaption; }
    void SetCaption(const QString& value);
    bool Default() const { return mDefault; }
    void SetDefault(bool value);
    bool Enabled() const { return mEnabled; }
    void SetEnabled(bool value);
    QString FontName() const { return mFontName; }
    void SetFontName(const QString& value);
    QString FontNameProgress() const { return mFontNameProgress; }
    void SetFontNameProgress(const QString& value);
    double FontSize() const { return mFontSize; }
    void SetFontSize(double value);
    // The pen width before the caption is drawn; text drawing ignores it.
    double BorderWidth() const { return mBorderWidth; }
    void SetBorderWidth(double value);

    bool isHovered() const { return mHovered; }
    void SetIsHovered(bool value);
    bool isPressed() const { return mPressed; }

    QColor LeftColor() const { return mLeftColor; }
    void SetLeftColor(const QColor& value);
    QColor RightColor() const { return mRightColor; }
    void SetRightColor(const QColor& value);
    QColor LeftColorDM() const { return mLeftColorDM; }
    void SetLeftColorDM(const QColor& value);
    QColor RightColorDM() const { return mRightColorDM; }
    void SetRightColorDM(const QColor& value);
    QColor TextColor() const { return mTextColor; }
    void SetTextColor(const QColor& value);
    QColor TextColorDM() const { return mTextColorDM; }
    void SetTextColorDM(const QColor& value);

    Modes Mode() const { return mMode; }
    // Also sets Percentage to 0.
    void SetMode(Modes value);
    double Percentage() const { return mPercentage; }
    // Stored as passed (no clamping); repaints at once.
    void SetPercentage(double value);
    QString ProgressCaption() const { return mProgressCaption; }
    // Stored only; shown at the next paint.
    void SetProgressCaption(const QString& value);

    // Free space on each side of the text that Resize() leaves.
    double TextIndent = 30;
    // Kept for the windows' design values; the button does not read it.
    bool ReactAfterAnimation = false;

    // A press made by the program (Return, Enter, Escape in the windows):
    // when enabled and not hidden, shows the pressed look, raises Pressed and
    // clears the look again, repainting at once each time. The mode does not
    // matter. What the handler throws reaches the caller.
    void Press();
    // Width to fit Caption in FontName and "ProgressCaption 100%" in
    // FontNameProgress, plus TextIndent on each side, truncated. Needs no
    // window; height and position stay.
    void Resize();

    // Raised for a completed press; answers whether the owner handled it.
    std::function<bool()> Pressed;

    // The text the button shows: Caption, or in progress mode the progress
    // caption (else Caption), a blank, the whole percentage and "%".
    QString ShownText() const;

    // Draws the whole button into g (g's size is the button's).
    void Paint(QPainter& g);

    // How often the body and gloss brushes were built (they are cached).
    int BodyBrushBuilds() const { return mBodyBuilds; }
    int GlossBrushBuilds() const { return mGlossBuilds; }

signals:
    // Raised first in every paint so the owner can paint what lies behind.
    void PaintBackground(QPainter& g);

protected:
    // What a mouse press that no handler took runs after the release.
    virtual void PressedAnimation() {}

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct BrushState {
        bool dark = false;
        bool enabled = false;
        bool pressed = false;
        bool hovered = false;
        Modes mode = ModeButton; // the disabled look belongs to plain mode only
        double width = 0;
        double height = 0;
    };
    void updateBrushes(double w, double h);
    bool raisePressed();
    template <typename T> void store(T& field, const T& value);

    QString mCaption;
    bool mDefault = false;
    bool mEnabled = true;
    QString mFontName = QStringLiteral("System");
    QString mFontNameProgress = QStringLiteral("System");
    double mFontSize = 0;
    double mBorderWidth = 1;
    bool mHovered = false;
    bool mPressed = false;
    QColor mLeftColor{0, 0, 0};
    QColor mRightColor{0, 0, 0};
    QColor mLeftColorDM{0, 0, 0};
    QColor mRightColorDM{0, 0, 0};
    QColor mTextColor{255, 255, 255};
    QColor mTextColorDM{255, 255, 255};
    Modes mMode = ModeButton;
    double mPercentage = 0;
    QString mProgressCaption;

    BrushState mBackup;
    std::optional<QBrush> mMainGradient;
    std::optional<QBrush> mWhiteGradient;
    int mBodyBuilds = 0;
    int mGlossBuilds = 0;
};
