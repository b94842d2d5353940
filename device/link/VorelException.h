#pragma once
// The exception of the device layer: a device reply or a slot number that
// cannot be used. Carries a message and a negative error number.
#include "platform/RuntimeException.h"

VOREL_EXCEPTION_CLASS(VorelException, RuntimeException)
