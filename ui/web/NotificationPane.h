#pragma once
// One notification on screen: a rounded pane in its kind's colour with a bold
// title and the message, both drawn as plain text. A click closes it. It never
// takes the focus.
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class NotificationPane : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor Background;
        bool LightText = false;
        int Width = 300;
        bool AllowVerticalGrow = true; // title and message may take up to kGrowLines lines each, else kFixedLines
    };
    static constexpr int kGrowLines = 12;
    static constexpr int kFixedLines = 3;

    NotificationPane(int id, int kind, const QString& title, const QString& message, const Look& look,
                     QWidget* host);

    int ID() const { return mID; }
    int Kind() const { return mKind; }
    QString Title() const { return mTitle; }
    QString Message() const { return mMessage; }
    QPointer<QObject> Reference;

    // The colour the pane is filled with, and its text colour.
    QColor Background() const { return mLook.Background; }
    QColor TextColor() const;

    // Called when the user clicks the pane.
    std::function<void(int id)> Clicked;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    int lineLimit() const;
    QRectF textArea() const;

    int mID;
    int mKind;
    QString mTitle;
    QString mMessage;
    Look mLook;
};
