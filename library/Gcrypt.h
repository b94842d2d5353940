#pragma once
// libgcrypt must be initialised once per process before its first use.
namespace vorelgcrypt {
void Ensure();
}
