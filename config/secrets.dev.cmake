# Development values only: never the production keys. A release build passes
# -DVOREL_SECRETS_FILE=<file outside the sources> that sets the same names.
set(VOREL_URL_SERVICE "https://quenta.example.invalid")
