# Development values only: never the production keys. A release build passes
# -DVOREL_SECRETS_FILE=<file outside the sources> that sets the same names.
set(VOREL_URL_SERVICE "https://quenta.example.invalid")
# Library database key (the text after "ygi423:", at most 21 bytes). The seed
# library among the resources is enciphered under it.
set(VOREL_SECRET_DB_KEY "DevOnly-LibraryKey-01")
# Twofish key of the library's frequency column: Base64 of 32 bytes.
set(VOREL_SECRET_FREQUENCY_KEY "yO1IedkIP1yglyW7ffBz3C1UfqamqhsEtHF5ACJFamI=")
