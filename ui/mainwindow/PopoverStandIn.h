#pragma once
// The least stand-in for the device popover: only its charge gauge, listed
// among the application's windows. It is replaced by the real popover when
// that arrives.
#include <QWidget>

class RoundButton;

namespace standin {

class VorelPopover : public QWidget {
    Q_OBJECT
public:
    explicit VorelPopover(QWidget* parent);
    RoundButton* VorelCharge() const { return mVorelCharge; }

private:
    RoundButton* mVorelCharge;
};

} // namespace standin
