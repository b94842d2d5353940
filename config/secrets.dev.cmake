# Development values only: never the production keys. A release build passes
# -DVOREL_SECRETS_FILE=<file outside the sources> that sets the same names.
set(VOREL_URL_SERVICE "https://quenta.example.invalid")
# Device authentication: the rule set (a source file defining the two answer
# rules) and its two nine-digit keys; the firmware loader's guard number.
set(VOREL_AUTH_RULES_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../device/auth/TestAuthRules.cpp")
set(VOREL_SECRET_AUTH_DEVICE_KEY "493817265")
set(VOREL_SECRET_AUTH_PC_KEY "718264359")
set(VOREL_SECRET_LOADER_GUARD "27182818")
