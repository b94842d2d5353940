#pragma once
// The least stand-ins for views and windows of the main window that are not
// built yet: each carries only the members the main window uses, draws
// nothing of its own and is replaced by the real class when that arrives.
#include "VorelProgram.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QLabel;
class RoundButton;
class QPainter;
class QProgressBar;
class QScrollBar;

namespace standin {

// The quick-pack panel.
class PackPanel : public QWidget {
    Q_OBJECT
public:
    explicit PackPanel(QWidget* parent = nullptr);
    RoundButton* PackButton() const { return mPackButton; }
    qint64 MaxValue = 0;
    qint64 CurrentValue() const { return mCurrentValue; }
    void SetCurrentValue(qint64 value) { mCurrentValue = value; }

signals:
    void PackDefaultsToVorel();
    void PaintBackground(QPainter& g);
    void PaintPackControlBackground(QPainter& g);
    void PaintButtonBackground(QPainter& g);
    void PaintLabelBackground(QPainter& g);
    void ItemSelectionChanged(qint64 item, bool selected);
    void Opening();

private:
    qint64 mCurrentValue = 0;
    RoundButton* mPackButton;
};

// The device's program list.
class VorelHeadlessProgramControl : public QWidget {
    Q_OBJECT
public:
    explicit VorelHeadlessProgramControl(QWidget* parent = nullptr) : QWidget(parent) {}
    QColor HeaderBackgroundColor, HeaderBackgroundColorDM, HighlightColor, HighlightColorDM, StarColor, StarColorDM;
    void Refresh(bool immediately) { immediately ? repaint() : update(); }
    void AddProgram(const VorelProgramPtr& program, qint64 /*slot*/) { mRows << program; }
    void ClearPrograms() { mRows.clear(); }
    QList<VorelProgramPtr> Programs() const { return mRows; }
    QList<VorelProgramPtr> SelectedPrograms() const;

signals:
    void Opening();
    void ProgSelectionChanged(const VorelProgramPtr& program);
    void SelectionChanged(qint64 row);
    void ProgFavoriteChanged(const VorelProgramPtr& program);

private:
    QList<VorelProgramPtr> mRows;
};

// The program information view.
class InfoControl : public QWidget {
    Q_OBJECT
public:
    explicit InfoControl(QWidget* parent = nullptr) : QWidget(parent) {}
};

// The page switcher: members of the current page are shown, all others hidden.
class VirtualPagePanel : public QObject {
    Q_OBJECT
public:
    // Raises Opening in the next turn of the event loop.
    explicit VirtualPagePanel(QObject* parent = nullptr);
    void AddControls(qint64 page, const QList<QWidget*>& controls);
    void AddContainer(qint64 page, const QList<QWidget*>& containers) { AddControls(page, containers); }
    qint64 PanelIndex() const { return mIndex; }
    void SetPanelIndex(qint64 index);
    QList<QWidget*> Members(qint64 page) const;

signals:
    void Opening();

private:
    QHash<qint64, QList<QPointer<QWidget>>> mPages;
    qint64 mIndex = 0;
};

// The wall of category tiles: only its scroll bar and its layout calls.
class DazurevoWall : public QWidget {
    Q_OBJECT
public:
    explicit DazurevoWall(QWidget* parent = nullptr);
    QScrollBar* Vert() const { return mVert; }
    void Scroll() {}
    void Update() {}
    qint64 ColumnCount() const { return mColumns; }
    void SetColumnCount(qint64 value) { mColumns = value; }
    qint64 GutterWidth() const { return mGutterWidth; }
    void SetGutterWidth(qint64 value) { mGutterWidth = value; }
    qint64 GutterHeight() const { return mGutterHeight; }
    void SetGutterHeight(qint64 value) { mGutterHeight = value; }
    qint64 MinColumns() const { return mMinColumns; }
    void SetMinColumns(qint64 value) { mMinColumns = value; }
    bool Animated = true;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QScrollBar* mVert;
    qint64 mColumns = -1, mGutterWidth = 10, mGutterHeight = 10, mMinColumns = 2;
};

// The progress window: a title, a message and a bar, shown within its parent.
class VorelProgress : public QWidget {
    Q_OBJECT
public:
    VorelProgress(const QString& title, const QString& message, QWidget* parent);
    void SetProgress(double percent, const QString& message);
    // Closes the window 400 ms later.
    void CloseDelayed();
    QString Message() const;

private:
    QLabel* mMessage;
    QProgressBar* mBar;
};

// The message window with its one OK button, shown at once within parent and
// not modal; it deletes itself when closed.
void ShowMessage(const QString& title, const QString& message, QWidget* parent);

} // namespace standin
