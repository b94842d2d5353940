#pragma once
// The web-service client's own exception kinds.
#include "platform/RuntimeException.h"

// A failure reported by the web service: its "code" when that is not 200, or
// -1 when an answer lacks the data it needs.
VOREL_EXCEPTION_CLASS(QuentaAPIException, RuntimeException)
// An answer that is not the JSON it must be.
VOREL_EXCEPTION_CLASS(JSONException, RuntimeException)
