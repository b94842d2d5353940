#pragma once
// libcurl, with the libraries it stands on (TLS, HTTP/2, SSH, LDAP,
// Kerberos, IDN), is loaded when the program first needs it rather than when
// the program starts: the curl functions the program calls are defined in
// CurlLibrary.cpp and forward to the library loaded then. The program links
// the curl headers only.
#include <QString>

namespace CurlLibrary {

// Starts loading libcurl on a thread of its own and returns at once; a curl
// call made meanwhile waits for that load instead of loading again. The
// library's set-up is left to the first call.
void LoadInBackground();

// Loads libcurl on the calling thread unless that has happened (or is
// happening elsewhere, which it waits for); true when the library is usable.
bool Load();

// Why the library is not usable (empty while it is, or before a load).
QString LoadError();

} // namespace CurlLibrary
