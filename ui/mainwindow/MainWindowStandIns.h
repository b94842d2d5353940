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

class QPainter;

namespace standin {

// The quick-pack panel.
class PackPanel : public QWidget {
    Q_OBJECT
public:
    explicit PackPanel(QWidget* parent = nullptr) : QWidget(parent) {}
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
};

// The device's program list.
class VorelHeadlessProgramControl : public QWidget {
    Q_OBJECT
public:
    explicit VorelHeadlessProgramControl(QWidget* parent = nullptr) : QWidget(parent) {}
    QColor HeaderBackgroundColor, HeaderBackgroundColorDM, HighlightColor, HighlightColorDM, StarColor, StarColorDM;
    void Refresh(bool immediately) { immediately ? repaint() : update(); }

signals:
    void Opening();
    void ProgSelectionChanged(const VorelProgramPtr& program);
    void SelectionChanged(qint64 row);
    void ProgFavoriteChanged(const VorelProgramPtr& program);
};

// The program information view: keeps its plain text.
class InfoControl : public QWidget {
    Q_OBJECT
public:
    explicit InfoControl(QWidget* parent = nullptr) : QWidget(parent) {}
    void setText(const QString& text) { mText = text; }
    QString Text() const { return mText; }

private:
    QString mText;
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

} // namespace standin
