/*
 * Builds and registers a tool window whose one button only displays progress.
 */
#include "PopoverStandIn.h"

#include "RoundButton.h"
#include "WindowRegistry.h"

namespace standin {

VorelPopover::VorelPopover(QWidget* parent) : QWidget(parent, Qt::Tool), mVorelCharge(new RoundButton(this))
{
    // Closing also deletes the child button, so keep no pointer to either.
    setAttribute(Qt::WA_DeleteOnClose);
    mVorelCharge->SetMode(RoundButton::ModeProgress);
    mVorelCharge->SetEnabled(false);
    resize(378, 334);
    WindowRegistry::Add(this);
}

} // namespace standin
