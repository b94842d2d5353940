# Development values only: never the production keys. A release build passes
# -DVOREL_SECRETS_FILE=<file outside the sources> that sets the same names.
set(VOREL_URL_SERVICE "https://quenta.example.invalid")
# Web service: the request-signing secret shared with the service (Base64 of
# 24 bytes) and the address of the update information on the service's host.
set(VOREL_SECRET_REQUEST_SIGNING "B4EBHNtFHWFZyscawBGLcBXPon8GP1Ki")
set(VOREL_URL_UPDATE_INFO "${VOREL_URL_SERVICE}/json/vorel_Updates/UpdateInformation.json")
