#include "library/Gcrypt.h"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>

namespace vorelgcrypt {

void Ensure()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            return; // another part of the process did it
        if (!gcry_check_version(GCRYPT_VERSION))
            throw std::runtime_error("libgcrypt version mismatch");
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

} // namespace vorelgcrypt
