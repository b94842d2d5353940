#pragma once
// The release-notes page of the update window on Qt WebEngine. Part of the
// web engine module; the program sees it as a WebNotesControl.
#include "ui/web/WebEngine.h"

#include <QWebEngineView>

class EngineNotesControl : public QWebEngineView, public WebNotesControl {
    Q_OBJECT
public:
    explicit EngineNotesControl(QWidget* parent = nullptr);

    QWidget* Widget() override { return this; }
    void LoadHTML(const QString& html) override;
};
