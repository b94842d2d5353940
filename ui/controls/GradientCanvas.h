#pragma once
// What the slider and the check box share: a custom-drawn control with a
// caption, fonts, a light and a dark colour set (the dark twin ends in DM),
// its own Enabled flag (the widget itself stays enabled), gradient brushes
// cached for an appearance, Enabled flag and size, and a width that fits the
// captions. Setters store and schedule a repaint; none drops the cached
// gradients.
#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

class GradientCanvas : public QWidget {
    Q_OBJECT
public:
    explicit GradientCanvas(QWidget* parent = nullptr);

    double BorderWidth() const { return mBorderWidth; }
    void SetBorderWidth(double value);
    QString Caption() const { return mCaption; }
    void SetCaption(const QString& value);
    // Caption while the stored text is empty. Setting it does not repaint.
    QString CaptionDisabled() const;
    void SetCaptionDisabled(const QString& value);
    // The height as a whole number minus 16.
    double CircleSize() const { return height() - 16; }
    bool Enabled() const { return mEnabled; }
    void SetEnabled(bool value);
    QString FontName() const { return mFontName; }
    void SetFontName(const QString& value);
    // Only Resize() measures in it.
    QString FontNameDisabled() const { return mFontNameDisabled; }
    void SetFontNameDisabled(const QString& value);
    double FontSize() const { return mFontSize; }
    void SetFontSize(double value);

    QColor LeftColor() const { return mLeftColor; }
    void SetLeftColor(const QColor& value);
    QColor LeftColorDM() const { return mLeftColorDM; }
    void SetLeftColorDM(const QColor& value);
    QColor RightColor() const { return mRightColor; }
    void SetRightColor(const QColor& value);
    QColor RightColorDM() const { return mRightColorDM; }
    void SetRightColorDM(const QColor& value);
    QColor TextColor() const { return mTextColor; }
    void SetTextColor(const QColor& value);
    QColor TextColorDM() const { return mTextColorDM; }
    void SetTextColorDM(const QColor& value);
    QColor TextColorDisabled() const { return mTextColorDisabled; }
    void SetTextColorDisabled(const QColor& value);
    QColor TextColorDisabledDM() const { return mTextColorDisabledDM; }
    void SetTextColorDisabledDM(const QColor& value);

    // Space on each side of the caption that Resize() counts. No repaint.
    double TextIndent = 30;

    // Sets the width to the larger of 5 + 2.5 × CircleSize + 2 × TextIndent
    // plus the width of Caption in FontName, and 2 × TextIndent plus the
    // width of CaptionDisabled in FontNameDisabled (both at FontSize),
    // truncated. Needs no window; height and position stay.
    void Resize();
    // Keyboard presses: the control has none.
    void Press() {}

    // Draws the whole control into g (g's size is the control's).
    virtual void Paint(QPainter& g) = 0;

    // How often the cached gradients were built.
    int GradientBuilds() const { return mGradientBuilds; }

signals:
    // Raised first in every paint so the window can paint what lies behind.
    void PaintBackground(QPainter& g);

protected:
    // The appearance, Enabled flag and size the cached gradients were built
    // for. Records the current ones and answers true when any changed, so
    // the caller drops and rebuilds its gradients.
    bool cacheStateChanged(bool dark, double w, double h);
    bool backupEnabled() const { return mBackupEnabled; }
    void countGradientBuild() { ++mGradientBuilds; }

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

    template <typename T> void store(T& field, const T& value)
    {
        field = value;
        update();
    }

private:
    double mBorderWidth = 1;
    QString mCaption;
    QString mCaptionDisabled;
    bool mEnabled = true;
    QString mFontName = QStringLiteral("System");
    QString mFontNameDisabled = QStringLiteral("System");
    double mFontSize = 0;
    QColor mLeftColor{0, 0, 0};
    QColor mLeftColorDM{0, 0, 0};
    QColor mRightColor{0, 0, 0};
    QColor mRightColorDM{0, 0, 0};
    QColor mTextColor{255, 255, 255};
    QColor mTextColorDM{255, 255, 255};
    QColor mTextColorDisabled{255, 255, 255};
    QColor mTextColorDisabledDM{255, 255, 255};

    bool mBackupDarkmode = false;
    bool mBackupEnabled = false;
    double mBackupWidth = 0;
    double mBackupHeight = 0;
    bool mGradientsBuilt = false;
    int mGradientBuilds = 0;
};
