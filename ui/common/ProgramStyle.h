#pragma once

#include <QProxyStyle>

// The program's style: the platform's own, with one change. The icon of a
// menu bar's extension button (shown only when the menus don't fit) is read
// when the button is first painted, not when the menu bar is made: Qt reads
// it with every image format module loaded to ask which one reads it, which
// held up the first window by about 2 ms.
class ProgramStyle : public QProxyStyle {
    Q_OBJECT
public:
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
